// Spatial matches: runs of three or more keys, each adjacent to the one before on one of
// the keyboard or keypad graphs, counting changes of direction and shifted keys.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "matching.hpp"
#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

namespace {

// Characters typed with shift on a US keyboard.
constexpr std::u16string_view k_shifted = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";

constexpr std::array<bool, 128> k_is_shifted = [] {
  std::array<bool, 128> table{};
  for (const char16_t c : k_shifted) {
    table[c] = true;
  }
  return table;
}();

constexpr std::uint8_t k_shifted_step = 0x10;

}  // namespace

SpatialScanner::SpatialScanner(TextView password) : m_password(password) {
  // Row 0 stands for "not made yet".
  m_rows.emplace_back();
  for (std::size_t g = 0; g < data::k_graph_count; ++g) {
    start_walk(g, 0);
  }
}

void SpatialScanner::start_walk(std::size_t g, std::size_t i) {
  const char16_t first = i < m_password.size() ? m_password[i] : 0;
  m_walks[g] = Walk{i, 0, data::k_graphs[g]->keyboard && first < 0x80 && k_is_shifted[first] ? 1u : 0u, 0};
}

std::uint8_t SpatialScanner::step(std::size_t g, char16_t from, char16_t to) {
  if (m_row_of[g][from] == 0) [[unlikely]] {
    const data::Graph& graph = *data::k_graphs[g];
    std::array<std::uint8_t, 128> row{};
    const auto key = static_cast<char>(from);
    const auto it = std::lower_bound(graph.keys.begin(), graph.keys.end(), key,
                                      [](const data::GraphKey& k, char v) { return k.key < v; });
    if (it != graph.keys.end() && it->key == key) {
      for (std::size_t direction = 0; direction < graph.slots; ++direction) {
        for (std::size_t k = 0; k < 2; ++k) {
          const auto c = static_cast<unsigned char>(it->neighbours[direction][k]);
          if (c != 0 && c < 0x80 && row[c] == 0) {
            row[c] = static_cast<std::uint8_t>((direction + 1) | (k == 1 ? k_shifted_step : 0));
          }
        }
      }
    }
    m_row_of[g][from] = static_cast<std::uint16_t>(m_rows.size());
    m_rows.push_back(row);
  }
  return m_rows[m_row_of[g][from]][to];
}

// A walk ends at k when the next key is no neighbour of this one (or the passphrase ends);
// the next walk starts at that next key.
void SpatialScanner::walks_ending_at(std::size_t k, SpatialWalks& out) {
  const bool ascii_step = k + 1 < m_password.size() && m_password[k] < 0x80 && m_password[k + 1] < 0x80;
  for (std::size_t g = 0; g < data::k_graph_count; ++g) {
    Walk& walk = m_walks[g];
    const std::uint8_t next = ascii_step ? step(g, m_password[k], m_password[k + 1]) : 0;
    if (next != 0) {
      if ((next & k_shifted_step) != 0) {
        ++walk.shifted_count;
      }
      // Every walk starts with a turn, so the first step counts as one too.
      const std::size_t direction = next & 0x0F;
      if (direction != walk.last_direction) {
        ++walk.turns;
        walk.last_direction = direction;
      }
      continue;
    }
    if (k + 1 - walk.i > 2) {
      out.push_back({walk.i, k, walk.turns, walk.shifted_count, data::k_graphs[g]->keyboard});
    }
    start_walk(g, k + 1);
  }
}

}  // namespace tarnwell::strength
