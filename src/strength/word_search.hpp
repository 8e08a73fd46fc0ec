// Walking a frequency list one character at a time: the words that start with what has
// been read so far form a contiguous range of the sorted list, which each further
// character narrows. The lists are ASCII, so no code unit at or above 0x80 reaches a word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

struct WordRange {
  std::size_t lo;
  std::size_t hi;

  [[nodiscard]] bool empty() const { return lo == hi; }
};

[[nodiscard]] inline WordRange all_words(const data::Dictionary& dict) { return {0, dict.size()}; }

// The words of `range` (which all share a prefix of `depth` characters) whose next
// character is `c`. Within the range the word that is just the prefix, if listed, sorts
// first and the rest by their next character.
[[nodiscard]] inline WordRange narrow(const data::Dictionary& dict, WordRange range, std::size_t depth, char16_t c) {
  if (c >= 0x80) {
    return {range.lo, range.lo};
  }
  std::size_t lo = range.lo;
  if (lo < range.hi && dict.word(lo).size() <= depth) {
    ++lo;
  }
  auto next_char = [&](std::size_t k) { return static_cast<char16_t>(static_cast<unsigned char>(dict.word(k)[depth])); };
  std::size_t a = lo;
  std::size_t b = range.hi;
  while (a < b) {
    const std::size_t mid = a + (b - a) / 2;
    if (next_char(mid) < c) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  lo = a;
  b = range.hi;
  while (a < b) {
    const std::size_t mid = a + (b - a) / 2;
    if (next_char(mid) <= c) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  return {lo, a};
}

// The rank of the word that is exactly the `length` characters read into `range`, or 0.
[[nodiscard]] inline std::uint32_t rank_of_prefix(const data::Dictionary& dict, WordRange range, std::size_t length) {
  return !range.empty() && dict.word(range.lo).size() == length ? dict.ranks[range.lo] : 0;
}

}  // namespace tarnwell::strength
