#include "wiped_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <new>

namespace tarnwell::cli {
namespace {

// The buffer lives in storage the test owns, so what its destructor leaves behind can be
// read after it has gone.
TEST(WipedBuffer, LeavesOnlyZerosBehind) {
  using Buffer = WipedBuffer<4096>;
  alignas(Buffer) std::array<unsigned char, sizeof(Buffer)> storage{};
  auto* buffer = new (storage.data()) Buffer();
  std::ranges::fill(buffer->bytes(), std::uint8_t{0xA5});
  ASSERT_EQ(std::ranges::count(storage, 0xA5), 4096);
  buffer->~Buffer();
  EXPECT_EQ(std::ranges::count(storage, 0), static_cast<std::ptrdiff_t>(storage.size()));
}

}  // namespace
}  // namespace tarnwell::cli
