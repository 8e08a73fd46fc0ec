/*
 * Pins the byte layout of the associated data and shows that regrouping, reordering or dropping
 * fields changes it.
 */
#include "tarnwell/crypto/aad.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwell::crypto::aad {
namespace {

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(AadContext, LabelThenLengthPrefixedPairs) {
  EXPECT_EQ(text_of(context({})), "tarnwell/1");
  // 10 + 4 + 5 + 4 + 3 = 26. The count is passed because the literal would otherwise end at its
  // first zero byte.
  EXPECT_EQ(text_of(context({{"vault", "abc"}})), std::string("tarnwell/1\x05\0\0\0vault\x03\0\0\0abc", 26));
  EXPECT_EQ(text_of(context({{"", ""}, {"k", "v"}})), std::string("tarnwell/1\0\0\0\0\0\0\0\0\x01\0\0\0k\x01\0\0\0v", 28));
  const std::string long_value(300, 'x');
  const auto long_ctx = context({{"n", long_value}});
  ASSERT_EQ(long_ctx.size(), 10U + 4 + 1 + 4 + 300);
  // Offset 15 skips the label, the name's length and the name: 10 + 4 + 1.
  EXPECT_EQ(text_of(long_ctx).substr(15, 4), std::string("\x2c\x01\0\0", 4));
}

TEST(AadContext, DifferentSplitsOrOrdersDiffer) {
  EXPECT_NE(context({{"ab", "c"}}), context({{"a", "bc"}}));
  EXPECT_NE(context({{"a", "1"}, {"b", "2"}}), context({{"b", "2"}, {"a", "1"}}));
  EXPECT_NE(context({{"a", ""}}), context({}));
}

}  // namespace
}  // namespace tarnwell::crypto::aad
