/*
 * Exercises the ordinary and SecretBytes forms of encoding and decoding side by side. Known pairs
 * are checked in both directions, binary data must survive a round trip, and a table of malformed
 * texts fixes which fault is reported and at which offset. The refusal table also requires both
 * decoders to return the same error.
 */
#include "tarnwell/crypto/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell::crypto::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsRfc4648Examples) {
  // Lengths 0 to 6 reach each remainder modulo 3 at least twice, so none, one and two padding
  // characters all occur, with and without a full group before them.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(encode(bytes_of(plain)), text);
    const auto secret = encode_secret(bytes_of(plain));
    EXPECT_EQ(std::string(secret.begin(), secret.end()), text);
    const auto decoded = decode(text);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, bytes_of(plain));
    const auto decoded_secret = decode_secret(text);
    ASSERT_TRUE(decoded_secret.has_value()) << text;
    EXPECT_EQ(std::vector<std::uint8_t>(decoded_secret->begin(), decoded_secret->end()), bytes_of(plain));
  }
}

TEST(Base64, RoundTripsEveryByteValueAndTail) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Descending values put high bytes first: FF FE FD encodes as "//79".
    all[i] = static_cast<std::uint8_t>(255 - i);
  }
  // 254, 255 and 256 leave remainders 2, 0 and 1 modulo 3, one for each kind of tail.
  for (std::size_t n = 254; n <= 256; ++n) {
    const std::vector<std::uint8_t> data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string text = encode(data);
    // Ensures the data really produces the two symbols that are not letters or digits, so the
    // round trip covers them.
    EXPECT_NE(text.find('+'), std::string::npos);
    EXPECT_NE(text.find('/'), std::string::npos);
    const auto back = decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
  }
}

TEST(Base64, RefusesWithTheFirstFaultAndItsOffset) {
  using K = DecodeError::Kind;
  // `offset` is a zero-based byte position in `text`, and `described` is the full message built
  // from both fields.
  struct Case {
    std::string text;
    K kind;
    std::size_t offset;
    std::string described;
  };
  // The NUL case passes an explicit length, since a plain literal would stop at the NUL.
  // "Zm9vZm9=" has 7 symbols and ends in '9', value 61, whose low two bits are 01, hence the
  // trailing-bits fault at 6. "====" has no symbols and wants no padding, so its fault is at 0.
  const std::vector<Case> cases{
      {"Zm9v Yg==", K::InvalidSymbol, 4, "invalid symbol at 4"},
      {"Zm9vYg==\n", K::InvalidSymbol, 8, "invalid symbol at 8"},
      {"Zm9v-_==", K::InvalidSymbol, 4, "invalid symbol at 4"},
      {"Zg==Zg==", K::InvalidSymbol, 2, "invalid symbol at 2"},
      {"Zm=v", K::InvalidSymbol, 2, "invalid symbol at 2"},
      {std::string("Zm9\0", 4), K::InvalidSymbol, 3, "invalid symbol at 3"},
      {"Zm9v\xc3\xa9", K::InvalidSymbol, 4, "invalid symbol at 4"},
      // A symbol error left of a length error is reported first.
      {"Z!9vY", K::InvalidSymbol, 1, "invalid symbol at 1"},
      {"Z", K::InvalidLength, 0, "invalid length at 0"},
      {"Zm9vY", K::InvalidLength, 4, "invalid length at 4"},
      {"Zm9vY===", K::InvalidLength, 4, "invalid length at 4"},
      {"Zg", K::InvalidPaddingLength, 2, "invalid padding length at 2"},
      {"Zg=", K::InvalidPaddingLength, 2, "invalid padding length at 2"},
      {"Zm8", K::InvalidPaddingLength, 3, "invalid padding length at 3"},
      {"Zm8==", K::InvalidPaddingLength, 3, "invalid padding length at 3"},
      {"Zm9v=", K::InvalidPaddingLength, 4, "invalid padding length at 4"},
      {"Zm9v====", K::InvalidPaddingLength, 4, "invalid padding length at 4"},
      {"====", K::InvalidPaddingLength, 0, "invalid padding length at 0"},
      {"Zh==", K::NonZeroTrailingBits, 1, "non-zero trailing bits at 1"},
      {"Zm9vZm9=", K::NonZeroTrailingBits, 6, "non-zero trailing bits at 6"},
      {"Zm9vYh==", K::NonZeroTrailingBits, 5, "non-zero trailing bits at 5"},
  };
  for (const Case& c : cases) {
    const auto r = decode(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Compares kind and offset together, so the right fault at the wrong place also fails.
    EXPECT_EQ(r.error(), (DecodeError{c.kind, c.offset})) << c.text;
    EXPECT_EQ(r.error().describe(), c.described);
    const auto s = decode_secret(c.text);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), r.error());
  }
}

}  // namespace
}  // namespace tarnwell::crypto::base64
