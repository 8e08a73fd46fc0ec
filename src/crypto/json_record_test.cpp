/*
 * Pins down the strict JSON record reader and its string writer: which documents are accepted,
 * what the slots hold afterwards, and the fault text with its column when a document is refused.
 * Tests of general syntax share read_tb, whose two slots cover a string and a small integer. Those
 * for secrets and negative zero build their own single slot, because they vary its kind or
 * settings. The fault tables compare whole texts, so rewording a fault or moving its position in
 * the reader breaks them.
 */
#include "json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarnwell::crypto::json_record {
namespace {

// A record with one text member "t" and one byte member "b".
std::expected<std::array<Slot, 2>, std::string> read_tb(std::string_view doc) {
  // Fresh slots per call keep values left by one document out of the next. Index 0 is "t" and
  // index 1 is "b" whatever their order in the document; the tests index by that.
  std::array<Slot, 2> slots{Slot("t", Kind::Text), Slot("b", Kind::Byte)};
  if (auto r = read(doc, slots); !r.has_value()) {
    return std::unexpected(r.error());
  }
  return slots;
}

TEST(JsonRecord, SkipsUnknownMembersOfEveryShape) {
  // Each document satisfies both known members first, so a refusal can only come from the unknown
  // ones. The third nests members named t and b with the wrong types; they must not be matched to
  // the outer slots, so the text stays "x".
  const std::vector<std::string> docs{
      R"({"t":"x","b":0,"u":null,"w":true,"f":false,"n":-0.5E+10,"z":0,"e":1e-3})",
      R"({"t":"x","b":0,"a":[],"o":{},"d":[[[{"k":[1,"2",{"x":null}]}]]],"s":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
      R"({"t":"x","b":0,"t2":{"t":1,"b":"not mine"}})",
  };
  for (const std::string& doc : docs) {
    const auto r = read_tb(doc);
    ASSERT_TRUE(r.has_value()) << doc << " -> " << r.error();
    EXPECT_EQ((*r)[0].text, "x");
  }
}

TEST(JsonRecord, UnescapesTextMembers) {
  const auto r = read_tb(R"({"b":255,"\u0074":"a\"b\\c\/d\ne\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)[0].text, "a\"b\\c/d\ne\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ((*r)[1].number, 255U);
}

// Broken UTF-8 comes in two forms: c3 opens a two-byte sequence that the closing quote cuts short,
// and ed a0 80 would encode the surrogate U+D800, which UTF-8 forbids. Both are reported at the
// first byte of the sequence.
TEST(JsonRecord, RefusesMalformedTextWithItsPosition) {
  struct Case {
    std::string doc;
    std::string fault;
  };
  const std::vector<Case> cases{
      {"{\"t\":\"a\x01\",\"b\":0}", "control character in string at line 1, column 8"},
      {"{\"t\":\"a\xc3\",\"b\":0}", "invalid UTF-8 in string at line 1, column 8"},
      {"{\"t\":\"\xed\xa0\x80\",\"b\":0}", "invalid UTF-8 in string at line 1, column 7"},
      {R"({"t":"\x","b":0})", "invalid escape at line 1, column 7"},
      {R"({"t":"\u12G4","b":0})", "invalid \\u escape at line 1, column 11"},
      {R"({"t":"\udc00","b":0})", "unpaired surrogate escape at line 1, column 7"},
      {R"({"t":"\ud800x","b":0})", "unpaired surrogate escape at line 1, column 7"},
      {R"({"t":"x","b":0,"u":01})", "expected ',' or '}' at line 1, column 21"},
      {R"({"t":"x","b":0,"u":1.})", "invalid number at line 1, column 22"},
      {R"({"t":"x","b":0,"u":tru})", "expected a value at line 1, column 20"},
      {R"({"t":"x","b":0,"u":[1 2]})", "expected ',' or ']' at line 1, column 23"},
      {R"({"t":"x","b":0,"u":{"k" 1}})", "expected ':' at line 1, column 25"},
      {R"({"t":"x","b":0,"u":"abc)", "unexpected end of input at line 1, column 24"},
      // A wrong-typed value is read through first: the syntax fault inside it wins.
      {R"({"t":[1,],"b":0})", "expected a value at line 1, column 9"},
      {R"({"t":[1],"b":0})", "member \"t\" is not a string at line 1, column 6"},
  };
  for (const Case& c : cases) {
    const auto r = read_tb(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), c.fault) << c.doc;
  }
}

TEST(JsonRecord, DeepNestingInAnIgnoredMemberCannotExhaustTheStack) {
  // A reader that recursed once per bracket would need a million stack frames here. The first
  // document closes them all and must be accepted; the second stops with all of them open and must
  // report the end of input.
  const std::size_t depth = 1'000'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(read_tb(R"({"t":"x","b":0,"u":)" + deep + "}").has_value());
  const auto unclosed = read_tb(R"({"t":"x","b":0,"u":)" + std::string(depth, '['));
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_TRUE(unclosed.error().starts_with("unexpected end of input")) << unclosed.error();
}

// The same string member read as Text and as SecretText must decode alike.
TEST(JsonRecord, SecretTextDecodesLikeText) {
  const std::vector<std::string> values{
      "",
      "QUJD+/09AA==",
      R"(a\"b\\c\/d\b\f\n\r\te)",
      R"(\u0041\u00e9\u20ac\ud83d\ude00\u0000)",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 plain",
  };
  for (const std::string& value : values) {
    std::array<Slot, 1> text{Slot("s", Kind::Text)};
    std::array<Slot, 1> secret{Slot("s", Kind::SecretText)};
    const std::string doc = R"({"s":")" + value + R"("})";
    ASSERT_TRUE(read(doc, text).has_value()) << doc;
    ASSERT_TRUE(read(doc, secret).has_value()) << doc;
    // Built from iterators so the whole length is compared, NUL included; a conversion from a C
    // string would stop at it.
    EXPECT_EQ(std::string(secret[0].secret.begin(), secret[0].secret.end()), text[0].text) << doc;
    EXPECT_TRUE(secret[0].text.empty());
  }
}

// A fault inside or after a secret member is described by position, never by its text.
TEST(JsonRecord, FaultsNearASecretNeverQuoteIt) {
  struct Case {
    std::string doc;
    std::string fault;
  };
  // The secret fills columns 7 to 20, so a fault right behind it is at 21. The repeated member is
  // reported at its second name, column 23, before its value is reached.
  const std::vector<Case> cases{
      {R"({"s":"hunter2hunter2\q"})", "invalid escape at line 1, column 21"},
      {R"({"s":"hunter2hunter2\u12x4"})", "invalid \\u escape at line 1, column 25"},
      {R"({"s":"hunter2hunter2\ud800"})", "unpaired surrogate escape at line 1, column 21"},
      {"{\"s\":\"hunter2hunter2\x01\"}", "control character in string at line 1, column 21"},
      {"{\"s\":\"hunter2hunter2\xc3(\"}", "invalid UTF-8 in string at line 1, column 21"},
      {R"({"s":"hunter2hunter2)", "unexpected end of input at line 1, column 21"},
      {R"({"s":["hunter2hunter2"]})", "member \"s\" is not a string at line 1, column 6"},
      {R"({"s":"hunter2hunter2","s":"hunter2hunter2"})", "repeated member \"s\" at line 1, column 23"},
      {R"({"s":"hunter2hunter2"} "hunter2hunter2")", "trailing characters at line 1, column 24"},
  };
  for (const Case& c : cases) {
    std::array<Slot, 1> slots{Slot("s", Kind::SecretText)};
    const auto r = read(c.doc, slots);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), c.fault) << c.doc;
    // The expected texts already leave the secret out; this states the rule by itself, so changing
    // a fault text to quote the value still fails here.
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  }
}

TEST(JsonRecord, ReadsNegativeZeroOnlyWhereTheSlotSaysSo) {
  struct Case {
    std::string value;
    NegativeZero negative_zero;
    std::expected<std::uint32_t, std::string> result;
  };
  // ReadAsZero covers the literal -0 alone: -1 is still out of range and -0.0 is not an integer.
  // In -00 the number ends after -0 at column 7, so the second zero at column 8 is a syntax fault,
  // not a range one.
  const std::vector<Case> cases{
      {"-0", NegativeZero::Refused, std::unexpected("member \"b\" is not an integer from 0 to 255 at line 1, column 6")},
      {"-0", NegativeZero::ReadAsZero, 0U},
      {"-1", NegativeZero::ReadAsZero, std::unexpected("member \"b\" is not an integer from 0 to 255 at line 1, column 6")},
      {"-0.0", NegativeZero::ReadAsZero, std::unexpected("member \"b\" is not an integer from 0 to 255 at line 1, column 6")},
      {"-00", NegativeZero::ReadAsZero, std::unexpected("expected ',' or '}' at line 1, column 8")},
  };
  for (const Case& c : cases) {
    std::array<Slot, 1> slots{Slot("b", Kind::Byte)};
    slots[0].negative_zero = c.negative_zero;
    const auto r = read(R"({"b":)" + c.value + "}", slots);
    if (c.result.has_value()) {
      ASSERT_TRUE(r.has_value()) << c.value << " -> " << r.error();
      EXPECT_EQ(slots[0].number, *c.result);
    } else {
      ASSERT_FALSE(r.has_value()) << c.value;
      EXPECT_EQ(r.error(), c.result.error()) << c.value;
    }
  }
}

TEST(JsonRecord, WritesEscapedStringsAndRefusesBrokenUtf8) {
  std::string out;
  // The length 11 counts bytes, with é as two. The input holds both a backslash followed by n and
  // a real line feed, which must come out differently, as \\n and \n.
  ASSERT_TRUE(append_string(out, std::string("q\"b\\n\n\x01\x1f é", 11)));
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0001\\u001f \xc3\xa9\"");
  std::string bad;
  EXPECT_FALSE(append_string(bad, "\xc3"));
  EXPECT_FALSE(append_string(bad, "\xed\xa0\x80"));
}

}  // namespace
}  // namespace tarnwell::crypto::json_record
