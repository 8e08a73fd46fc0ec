#include "argon2_fill.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwell::crypto::argon2 {
namespace {

// Mappings of the process at least `bytes` long, read from /proc/self/maps.
int mappings_of_at_least(std::size_t bytes) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream fields(line);
    fields >> std::hex >> start >> dash >> end;
    if (end - start >= bytes) {
      ++count;
    }
  }
  return count;
}

// A matrix is wiped and unmapped on another thread after its derivation; the next one must
// not be mapped before that is done, or two of the largest allocations would be held at once.
TEST(Argon2Matrix, TheLastMatrixIsGoneBeforeTheNextIsMapped) {
  const Geometry geometry{.lanes = 4, .segment_length = 4096, .passes = 1};  // 64 MiB
  const std::size_t bytes = geometry.block_count() * sizeof(Block);
  const int before = mappings_of_at_least(bytes);
  for (int round = 0; round < 3; ++round) {
    {
      auto first = Matrix::allocate(geometry);
      ASSERT_TRUE(first.has_value());
      for (std::size_t i = 0; i < geometry.block_count(); i += 512) {
        first->block(i).words[0] = i;  // pages to wipe, so that the release takes a while
      }
    }
    auto next = Matrix::allocate(geometry);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(mappings_of_at_least(bytes), before + 1) << "round " << round;
  }
}

}  // namespace
}  // namespace tarnwell::crypto::argon2
