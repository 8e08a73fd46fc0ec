/*
 * Walks several sorted word lists at once, making a tree node the first time its prefix is asked
 * for. A step from the root or one of its children reads a plain table, and deeper steps probe a
 * hash table. On a miss both narrow the parent's range in each list and remember the answer, even
 * when no word matches.
 */
#include "word_index.hpp"

namespace tarnwell::strength {

namespace {

// The size must stay a power of two, since probing masks the hash with size minus one.
constexpr std::size_t k_initial_slots = 256;

std::uint64_t slot_hash(std::uint64_t key) {
  key ^= key >> 29;
  key *= 0xBF58476D1CE4E5B9ULL;
  return key ^ (key >> 32);
}

}  // namespace

// The root's range in each list is the whole list, and it owns row 0 of the shallow table.
WordIndex::WordIndex() : m_slots(k_initial_slots, 0) {
  NodeData root{};
  for (std::size_t d = 0; d < data::k_dictionary_count; ++d) {
    root.hi[d] = static_cast<std::uint32_t>(data::k_dictionaries[d].size());
  }
  m_nodes.push_back(root);
  m_shallow_row.push_back(0);
  m_shallow.assign(k_ascii, k_unknown);
}

// The node must be a real one: k_none would index past the tables, so a walk has to stop there.
WordIndex::Node WordIndex::child(Node node, char16_t c) {
  if (c >= k_ascii) {
    return k_none;
  }
  const Node row = m_shallow_row[node];
  if (row == k_none) {
    return hashed_child(node, c);
  }
  const std::size_t at = row * k_ascii + c;
  if (m_shallow[at] == k_unknown) {
    // Making the child may grow the table, so the slot is found again afterwards.
    const Node made = make_child(node, c);
    m_shallow[at] = made;
  }
  return m_shallow[at];
}

WordIndex::Node WordIndex::hashed_child(Node node, char16_t c) {
  // The character fits in seven bits, so node 5 with 'a' gives 640 + 97 + 1 = 738. The key must
  // fit in 32 bits to survive packing.
  const std::uint64_t key = (static_cast<std::uint64_t>(node) << 7 | c) + 1;
  const std::size_t mask = m_slots.size() - 1;
  // At least half the slots stay free, so the probe always ends.
  for (std::size_t at = slot_hash(key) & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = m_slots[at];
    if (slot == 0) {
      break;
    }
    if (slot >> 32 == key) {
      return static_cast<Node>(slot & 0xFFFFFFFF);
    }
  }
  const Node made = make_child(node, c);
  insert(key, made);
  return made;
}

// Within a range of words sharing a prefix of `depth` characters, the word that is just the
// prefix (if listed) sorts first and the rest by their next character.
WordIndex::Node WordIndex::make_child(Node node, char16_t c) {
  const NodeData parent = m_nodes[node];
  NodeData made{};
  made.depth = parent.depth + 1;
  bool any = false;
  for (std::size_t d = 0; d < data::k_dictionary_count; ++d) {
    const data::Dictionary& dict = data::k_dictionaries[d];
    std::size_t lo = parent.lo[d];
    const std::size_t hi = parent.hi[d];
    // The prefix itself has no character at this depth, so it is stepped over before next_char
    // reads there.
    if (lo < hi && dict.word(lo).size() <= parent.depth) {
      ++lo;
    }
    auto next_char = [&](std::size_t k) {
      return static_cast<char16_t>(static_cast<unsigned char>(dict.word(k)[parent.depth]));
    };
    std::size_t a = lo;
    std::size_t b = hi;
    while (a < b) {
      const std::size_t mid = a + (b - a) / 2;
      if (next_char(mid) < c) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    const std::size_t first = a;
    // The second search resumes from the first match. With next characters a, b, b, d and c = b,
    // the two searches give 1 and 3, the range [1, 3).
    b = hi;
    while (a < b) {
      const std::size_t mid = a + (b - a) / 2;
      if (next_char(mid) <= c) {
        a = mid + 1;
      } else {
        b = mid;
      }
    }
    made.lo[d] = static_cast<std::uint32_t>(first);
    made.hi[d] = static_cast<std::uint32_t>(a);
    if (first < a) {
      any = true;
      if (dict.word(first).size() == made.depth) {
        made.ranks[d] = dict.ranks[first];
        made.is_word = true;
      }
    }
  }
  if (!any) {
    return k_none;
  }
  m_nodes.push_back(made);
  if (made.depth <= 1) {
    // The row number is taken before the table grows; the root's first child gets 128 / 128 = 1.
    m_shallow_row.push_back(static_cast<Node>(m_shallow.size() / k_ascii));
    m_shallow.resize(m_shallow.size() + k_ascii, k_unknown);
  } else {
    m_shallow_row.push_back(k_none);
  }
  return static_cast<Node>(m_nodes.size() - 1);
}

// The key must not be present already, as no duplicate check is made. With 256 slots, the 129th
// entry doubles the table, and entries are placed again because the mask changes.
void WordIndex::insert(std::uint64_t key, Node value) {
  if (2 * (m_used + 1) > m_slots.size()) {
    std::vector<std::uint64_t, WipingAllocator<std::uint64_t>> old(2 * m_slots.size(), 0);
    old.swap(m_slots);
    m_used = 0;
    for (const std::uint64_t slot : old) {
      if (slot != 0) {
        insert(slot >> 32, static_cast<Node>(slot & 0xFFFFFFFF));
      }
    }
  }
  const std::size_t mask = m_slots.size() - 1;
  std::size_t at = slot_hash(key) & mask;
  while (m_slots[at] != 0) {
    at = (at + 1) & mask;
  }
  m_slots[at] = key << 32 | value;
  ++m_used;
}

}  // namespace tarnwell::strength
