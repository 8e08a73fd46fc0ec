#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::strength {
namespace {

std::u16string as_string(const Text& t) { return {t.begin(), t.end()}; }

TEST(TextTest, DecodesUtf8LikeTheWhatwgDecoder) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\x80", u"\uFFFD"},
      // A truncated sequence is one replacement, and the byte that broke it is kept.
      {"\xE2\x82", u"\uFFFD"},
      {"\xE2\x82(", u"\uFFFD("},
      {"pass\xC3word", u"pass\uFFFDword"},
      // Overlong forms, encoded surrogates and code points past U+10FFFF: one per byte.
      {"\xC0\xAF", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [utf8, expected] : cases) {
    EXPECT_EQ(as_string(utf16_from_utf8(utf8)), expected) << utf8;
  }
}

TEST(TextTest, LowerCasesLikeJavaScript) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"ABCxyz09@[", u"abcxyz09@["},
      {u"\u00C0\u00C9\u00D6\u00D8\u00DE\u00D7\u00DF", u"\u00E0\u00E9\u00F6\u00F8\u00FE\u00D7\u00DF"},
      {u"\u0130", u"i\u0307"},
      {u"\u212A", u"k"},
      {u"\U00010400", u"\U00010428"},
      {std::u16string(1, char16_t{0xD800}) + u"A", std::u16string(1, char16_t{0xD800}) + u"a"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(as_string(to_lower(text)), expected);
  }
}

}  // namespace
}  // namespace tarnwell::strength
