// Squares: a block written twice in a row ("abcabc"), the shape the reference's repeat
// expressions /(.+)\1+/ and /(.+?)\1+/ look for. Found for every start at once by divide
// and conquer (Main and Lorentz), in time n log n where trying each block at each start
// would take n^2 or worse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text.hpp"

namespace tarnwell::strength {

struct SquareStarts {
  // For each position, the longest block of a square starting there, or 0 where none starts.
  std::vector<std::size_t, WipingAllocator<std::size_t>> longest;
  // For each position, the shortest block of a square starting there when it is short (24
  // or less), else 0.
  std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> shortest;
};

// The squares of `text` that hold no line terminator, which "." does not match.
[[nodiscard]] SquareStarts find_squares(TextView text);

// The shortest block of a square starting at p, where one starts. Costs up to the length of
// the longest square there, which the repeat search then steps over.
[[nodiscard]] std::size_t shortest_square_block(TextView text, const SquareStarts& squares, std::size_t p);

}  // namespace tarnwell::strength
