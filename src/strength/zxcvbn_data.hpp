// The estimator's tables, generated into zxcvbn_data.cpp by tools/zxcvbn/generate.js. Every
// table is a constant laid out for lookup as it is, so using them costs no set-up at start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwell::strength::data {

// One frequency list: its words concatenated in code-unit order, word k spanning
// [offsets[k], offsets[k + 1]) of `words`, with rank ranks[k] (1 is the most frequent).
struct Dictionary {
  std::string_view name;
  std::string_view words;
  std::span<const std::uint32_t> offsets;
  std::span<const std::uint16_t> ranks;

  [[nodiscard]] std::size_t size() const { return ranks.size(); }
  [[nodiscard]] std::string_view word(std::size_t k) const {
    return words.substr(offsets[k], offsets[k + 1] - offsets[k]);
  }
};

// One key of an adjacency graph and its neighbours by direction: each neighbour holds the
// key's unshifted and shifted characters ('\0' where absent); an all-'\0' cell is no key.
struct GraphKey {
  char key;
  std::array<std::array<char, 2>, 8> neighbours;
};

struct Graph {
  std::string_view name;
  bool keyboard;        // qwerty and dvorak, as opposed to the two keypads
  std::size_t slots;    // directions per key: 6 on keyboards, 8 on keypads
  std::span<const GraphKey> keys;  // in code-unit order of `key`
};

// The lower-case form of one code point outside ASCII, as UTF-16 code units.
struct LowerCase {
  char32_t code_point;
  std::uint8_t length;
  std::array<char16_t, 3> units;
};

inline constexpr std::size_t k_dictionary_count = 6;
inline constexpr std::size_t k_graph_count = 4;

// In the reference's order, which decides between equally good matches: passwords,
// english_wikipedia, female_names, surnames, us_tv_and_film, male_names.
extern const std::array<Dictionary, k_dictionary_count> k_dictionaries;
// qwerty, dvorak, keypad, mac_keypad.
extern const std::array<const Graph*, k_graph_count> k_graphs;
// Sorted by code point; code points absent from it are their own lower case.
extern const std::span<const LowerCase> k_lower_case;

// Whole powers of the bases the estimator uses, as JavaScript's Math.pow computes them
// (which differs from std::pow in the last bit often enough to change a score): entry e is
// base^e, and every power past the last entry overflows to infinity. The average degrees
// are those of the qwerty graph (used for both keyboards) and the keypad graph (both
// keypads).
extern const std::span<const double> k_powers_of_ten;
extern const std::span<const double> k_powers_of_ten_thousand;
extern const std::span<const double> k_powers_of_keyboard_degree;
extern const std::span<const double> k_powers_of_keypad_degree;

}  // namespace tarnwell::strength::data
