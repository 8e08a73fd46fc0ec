// Spatial matches: runs of three or more keys, each adjacent to the one before on one of
// the keyboard or keypad graphs, counting changes of direction and shifted keys.
#include <algorithm>
#include <string_view>

#include "matching.hpp"
#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

namespace {

// Characters typed with shift on a US keyboard.
constexpr std::u16string_view k_shifted = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";

const data::GraphKey* find_key(const data::Graph& graph, char16_t c) {
  if (c >= 0x80) {
    return nullptr;
  }
  const auto key = static_cast<char>(c);
  const auto it = std::lower_bound(graph.keys.begin(), graph.keys.end(), key,
                                    [](const data::GraphKey& k, char v) { return k.key < v; });
  return it != graph.keys.end() && it->key == key ? &*it : nullptr;
}

// Where `c` sits in a neighbour cell: 0 unshifted, 1 shifted, -1 absent.
int position_in(const std::array<char, 2>& cell, char16_t c) {
  for (int k = 0; k < 2; ++k) {
    const char cc = cell[static_cast<std::size_t>(k)];
    if (cc != '\0' && static_cast<char16_t>(static_cast<unsigned char>(cc)) == c) {
      return k;
    }
  }
  return -1;
}

void match_graph(TextView password, const data::Graph& graph, Matches& out) {
  std::size_t i = 0;
  while (i + 1 < password.size()) {
    std::size_t j = i + 1;
    int last_direction = -1;
    std::size_t turns = 0;
    std::size_t shifted_count =
        graph.keyboard && k_shifted.find(password[i]) != std::u16string_view::npos ? 1 : 0;
    while (true) {
      const data::GraphKey* prev = find_key(graph, password[j - 1]);
      bool found = false;
      if (j < password.size() && prev != nullptr) {
        const char16_t cur = password[j];
        for (std::size_t direction = 0; direction < graph.slots; ++direction) {
          const int at = position_in(prev->neighbours[direction], cur);
          if (at < 0) {
            continue;
          }
          found = true;
          if (at == 1) {
            ++shifted_count;
          }
          // Every walk starts with a turn, so the first step counts as one too.
          if (last_direction != static_cast<int>(direction)) {
            ++turns;
            last_direction = static_cast<int>(direction);
          }
          break;
        }
      }
      if (found) {
        ++j;
        continue;
      }
      if (j - i > 2) {
        Match m;
        m.pattern = Pattern::Spatial;
        m.i = i;
        m.j = j - 1;
        m.keyboard = graph.keyboard;
        m.turns = turns;
        m.shifted_count = shifted_count;
        out.push_back(m);
      }
      i = j;
      break;
    }
  }
}

}  // namespace

Matches spatial_match(TextView password) {
  Matches matches;
  for (const data::Graph* graph : data::k_graphs) {
    match_graph(password, *graph, matches);
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
  return matches;
}

}  // namespace tarnwell::strength
