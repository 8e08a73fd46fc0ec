/*
 * Runs is_valid_utf8 over one table of accepted and refused byte strings, with the refusals
 * covering truncation, overlong forms, a surrogate, a value past the last code point and stray
 * bytes.
 */
#include "tarnwell/contracts/utf8.hpp"

#include <gtest/gtest.h>

namespace tarnwell::contracts {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
  // Each literal becomes a view up to its first NUL, so a case with an embedded NUL needs an
  // explicit length.
  const struct {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\x91", true},  // é → 🔑
      {"\xf4\x8f\xbf\xbf", true},                          // U+10FFFF
      {"\xc3", false},                                     // truncated
      {"\xc0\xaf", false},                                 // overlong '/'
      {"\xe0\x80\xaf", false},                             // overlong, three bytes
      {"\xed\xa0\x80", false},                             // surrogate D800
      {"\xf4\x90\x80\x80", false},                         // above U+10FFFF
      {"\x80", false},                                     // lone continuation
      {"a\xffz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.ok) << ::testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace tarnwell::contracts
