// One candidate explanation of a stretch of the passphrase, as the matchers find it and the
// scorer prices it. Matches hold positions, never text: the text stays in the caller's
// wiped buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarnwell/strength/zxcvbn.hpp"
#include "text.hpp"

namespace tarnwell::strength {

// A l33t substitution in use: `l33t` stands for the letter `letter`.
struct L33tSub {
  char16_t l33t;
  char16_t letter;
};

struct Match {
  Pattern pattern = Pattern::Bruteforce;
  std::size_t i = 0;  // first code unit
  std::size_t j = 0;  // last code unit, inclusive

  // Dictionary.
  std::uint32_t rank = 0;
  bool reversed = false;
  bool l33t = false;
  std::array<L33tSub, 12> subs{};  // at most one substitution per letter of the l33t table
  std::size_t sub_count = 0;

  // Spatial.
  bool keyboard = false;
  std::size_t turns = 0;
  std::size_t shifted_count = 0;

  // Repeat.
  double base_guesses = 0;
  double repeat_count = 0;

  // Sequence.
  bool ascending = false;

  // Regex (a recent year) and date.
  int year = 0;
  bool has_separator = false;

  [[nodiscard]] std::size_t length() const { return j - i + 1; }
};

// A match once priced: all the optimiser needs of it.
struct ScoredMatch {
  std::size_t i;
  std::size_t j;
  Pattern pattern;
  double guesses;
};

// Positions and guesses together sketch the passphrase, so these lists are wiped too.
using ScoredMatches = std::vector<ScoredMatch, WipingAllocator<ScoredMatch>>;

}  // namespace tarnwell::strength
