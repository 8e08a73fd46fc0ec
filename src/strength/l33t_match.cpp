// The reference tries every consistent reading of the stand-ins in turn and searches the
// whole passphrase under each; that costs one full search per reading, and random
// symbol-rich passphrases have hundreds of readings. Here one walk per start follows every
// reading at once, noting which reading of which stand-in each word relied on; a word is
// then placed at the first reading that agrees with it, which is where the reference first
// reports it (later reports of the same word cost the same and change nothing).
#include "l33t_match.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

namespace {

struct L33tEntry {
  char16_t letter;
  std::u16string_view subs;
};

// Letters and the characters that stand for them, in the reference's order.
constexpr std::array<L33tEntry, 12> k_l33t_table = {{
    {u'a', u"4@"},
    {u'b', u"8"},
    {u'c', u"({[<"},
    {u'e', u"3"},
    {u'g', u"69"},
    {u'i', u"1!|"},
    {u'l', u"1|7"},
    {u'o', u"0"},
    {u's', u"$5"},
    {u't', u"+7"},
    {u'x', u"%"},
    {u'z', u"2"},
}};

constexpr std::size_t k_not_found = static_cast<std::size_t>(-1);

// A letter and those of its stand-ins that occur in the passphrase.
struct RelevantSubs {
  char16_t letter;
  std::array<char16_t, 4> subs;
  std::size_t count;
};

using Table = std::vector<RelevantSubs, WipingAllocator<RelevantSubs>>;
using Sub = std::vector<L33tSub, WipingAllocator<L33tSub>>;

struct SubLess {
  bool operator()(const Sub& a, const Sub& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const L33tSub& x, const L33tSub& y) {
      return x.l33t != y.l33t ? x.l33t < y.l33t : x.letter < y.letter;
    });
  }
};

Table relevant_l33t_subtable(TextView password) {
  std::array<bool, 128> occurs{};
  for (const char16_t c : password) {
    if (c < 0x80) {
      occurs[c] = true;
    }
  }
  Table table;
  for (const L33tEntry& entry : k_l33t_table) {
    RelevantSubs present{entry.letter, {}, 0};
    for (const char16_t s : entry.subs) {
      if (occurs[s]) {
        present.subs[present.count++] = s;
      }
    }
    if (present.count > 0) {
      table.push_back(present);
    }
  }
  return table;
}

// Every reading in the reference's enumeration order: letter by letter, each stand-in of
// the letter extends every reading so far; a stand-in already taken by an earlier letter
// keeps that reading and adds one where it moves to the new letter. Repeats are dropped.
std::vector<Sub> enumerate_l33t_subs(const Table& table) {
  std::vector<Sub> subs(1);
  for (const RelevantSubs& entry : table) {
    std::vector<Sub> next;
    for (std::size_t k = 0; k < entry.count; ++k) {
      const char16_t l33t = entry.subs[k];
      for (const Sub& sub : subs) {
        auto dup = std::find_if(sub.begin(), sub.end(), [&](const L33tSub& s) { return s.l33t == l33t; });
        if (dup == sub.end()) {
          Sub extended = sub;
          extended.push_back({l33t, entry.letter});
          next.push_back(std::move(extended));
        } else {
          Sub alternative = sub;
          alternative.erase(alternative.begin() + (dup - sub.begin()));
          alternative.push_back({l33t, entry.letter});
          next.push_back(sub);
          next.push_back(std::move(alternative));
        }
      }
    }
    subs.clear();
    std::set<Sub, SubLess> seen;
    for (Sub& sub : next) {
      if (seen.insert(sub).second) {
        subs.push_back(std::move(sub));
      }
    }
  }
  return subs;
}

// A reading as the reference's object iterates it: digit keys in numeric order first, then
// the other stand-ins in the order they were added.
Sub in_key_order(const Sub& sub) {
  Sub ordered;
  for (char16_t d = u'0'; d <= u'9'; ++d) {
    for (const L33tSub& s : sub) {
      if (s.l33t == d) {
        ordered.push_back(s);
      }
    }
  }
  for (const L33tSub& s : sub) {
    if (!is_digit(s.l33t)) {
      ordered.push_back(s);
    }
  }
  return ordered;
}

}  // namespace

L33tMatcher::L33tMatcher(TextView password, TextView lower, WordIndex& words)
    : m_password(password), m_lower(lower), m_words(words) {
  m_slot.fill(k_max_stand_ins);
  const Table table = relevant_l33t_subtable(password);
  if (table.empty()) {
    return;
  }
  for (const Sub& sub : enumerate_l33t_subs(table)) {
    const Sub ordered = in_key_order(sub);
    m_readings.emplace_back(ordered.begin(), ordered.end());
  }
  for (const RelevantSubs& entry : table) {
    for (std::size_t k = 0; k < entry.count; ++k) {
      const char16_t s = entry.subs[k];
      if (m_slot[s] == k_max_stand_ins) {
        m_stand_in[m_slots] = s;
        m_slot[s] = m_slots++;
      }
      Letters& letters = m_letters[m_slot[s]];
      letters.letters[letters.count++] = entry.letter;
    }
  }
}

void L33tMatcher::match_from(std::size_t start, Founds& out) {
  if (m_readings.empty()) {
    return;
  }
  m_start = start;
  m_constraint.fill(0);
  m_spelled.clear();
  m_out = &out;
  walk(start, WordIndex::k_root);
}

// Reads lower[p] in each way a reading allows and follows every way that still leads to
// words. Lower-cased stand-ins are the stand-ins themselves, as no lower-casing yields a
// digit or a symbol.
void L33tMatcher::walk(std::size_t p, WordIndex::Node node) {
  if (p >= m_password.size()) {
    return;
  }
  const char16_t c = m_lower[p];
  const std::size_t slot = c < 0x80 ? m_slot[c] : k_max_stand_ins;
  if (slot == k_max_stand_ins) {
    step(p, node, c);
    return;
  }
  if (m_constraint[slot] != 0) {
    step(p, node, m_constraint[slot]);
    return;
  }
  m_constraint[slot] = c;
  step(p, node, c);
  for (std::size_t k = 0; k < m_letters[slot].count; ++k) {
    m_constraint[slot] = m_letters[slot].letters[k];
    step(p, node, m_letters[slot].letters[k]);
  }
  m_constraint[slot] = 0;
}

void L33tMatcher::step(std::size_t p, WordIndex::Node node, char16_t as) {
  const WordIndex::Node next = m_words.child(node, as);
  if (next == WordIndex::k_none) {
    return;
  }
  m_spelled.push_back(as);
  if (p > m_start && m_words.is_word(next)) {
    record(p, next);
  }
  walk(p + 1, next);
  m_spelled.pop_back();
}

// Keeps the word only if it differs from the plain lower-cased token: a word needing no
// substitution is a dictionary match, not a l33t one. Single characters are left out,
// or every "1" would be an "i" and every "4" an "a".
void L33tMatcher::record(std::size_t j, WordIndex::Node node) {
  const TextView token = m_password.substr(m_start, j - m_start + 1);
  const Text token_lower = to_lower(token);
  if (token_lower == m_spelled) {
    return;
  }
  const std::size_t reading = first_reading();
  if (reading == k_not_found) {
    return;
  }
  Match m;
  m.pattern = Pattern::Dictionary;
  m.i = m_start;
  m.j = j;
  m.l33t = true;
  for (const L33tSub& s : m_readings[reading]) {
    if (token.find(s.l33t) != TextView::npos) {
      m.subs[m.sub_count++] = s;
    }
  }
  for (std::size_t d = 0; d < data::k_dictionary_count; ++d) {
    if (const std::uint32_t rank = m_words.rank(node, d); rank != 0) {
      m.rank = rank;
      m_out->push_back(Found{m, reading, d});
    }
  }
}

std::size_t L33tMatcher::first_reading() {
  if (const auto it = m_first.find(m_constraint); it != m_first.end()) {
    return it->second;
  }
  std::size_t found = k_not_found;
  for (std::size_t r = 0; r < m_readings.size() && found == k_not_found; ++r) {
    bool agrees = true;
    for (std::size_t slot = 0; slot < m_slots && agrees; ++slot) {
      if (m_constraint[slot] == 0) {
        continue;
      }
      const char16_t s = m_stand_in[slot];
      const auto it = std::find_if(m_readings[r].begin(), m_readings[r].end(),
                                   [&](const L33tSub& sub) { return sub.l33t == s; });
      agrees = (it == m_readings[r].end() ? s : it->letter) == m_constraint[slot];
    }
    if (agrees) {
      found = r;
    }
  }
  m_first.emplace(m_constraint, found);
  return found;
}

}  // namespace tarnwell::strength
