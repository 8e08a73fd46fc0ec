#include "tarnwell/core/pem_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::core {
namespace {

using contracts::ErrorCode;

// "MCowBQYDK2VwAyEA" is the opening of an Ed25519 SubjectPublicKeyInfo.
const std::vector<std::uint8_t> k_der = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::string_view k_frame_error = "";  // the code's own sentence

TEST(PemText, EachFrameAcceptsAndRefusesItsOwn) {
  const std::string bad_utf8 = "-----BEGIN PUBLIC KEY-----\n\xff\n-----END PUBLIC KEY-----\n";
  const struct {
    std::string text;
    std::optional<std::string_view> whole;    // the error with PemFrame::Whole, none if it reads
    std::optional<std::string_view> lenient;  // likewise with PemFrame::Lenient
  } cases[] = {
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYD\nK2VwAyEA\n-----END PUBLIC KEY-----\n", {}, {}},
      {"-----BEGIN PUBLIC KEY-----\r\nMCowBQYDK2VwAyEA\r\n-----END PUBLIC KEY-----\r\n", {}, {}},
      // Cut after its body: only the lenient frame reads it.
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n", k_frame_error, {}},
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PRIVATE KEY-----\n", k_frame_error, {}},
      {"-----BEGINPUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n", k_frame_error, {}},
      // White space inside the body: dropped by the whole frame, kept (and refused) by the lenient one.
      {"-----BEGIN PUBLIC KEY-----\n MCowBQYD K2VwAyEA\t\n-----END PUBLIC KEY-----\n", {},
       "PEM body is not valid base64"},
      // Text after the END line: ignored by the whole frame, part of the lenient body.
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\nAB\n", {},
       "PEM body is not valid base64"},
      {"-----BEGIN PUBLIC KEY-----\nMCow*QYDK2VwAyEA\n-----END PUBLIC KEY-----\n", "PEM body is not valid base64",
       "PEM body is not valid base64"},
      // The whole frame finds its END marker anywhere after the body, and reads a line of
      // dashes before it as body.
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA-----END PUBLIC KEY-----\n", {}, "PEM body is not valid base64"},
      {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----\n-----END PUBLIC KEY-----\n",
       "PEM body is not valid base64", {}},
      {bad_utf8, "PEM is not UTF-8", "PEM is not UTF-8"},
  };
  for (const auto& c : cases) {
    for (const PemFrame frame : {PemFrame::Whole, PemFrame::Lenient}) {
      SCOPED_TRACE(c.text + (frame == PemFrame::Whole ? " (whole)" : " (lenient)"));
      const std::optional<std::string_view>& refusal = frame == PemFrame::Whole ? c.whole : c.lenient;
      const auto read = read_pem(c.text, frame);
      if (!refusal.has_value()) {
        ASSERT_TRUE(read.has_value()) << read.error().message();
        EXPECT_EQ(std::vector<std::uint8_t>(read->der.begin(), read->der.end()), k_der);
        continue;
      }
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().code(), ErrorCode::ImportInvalid);
      if (!refusal->empty()) {
        EXPECT_EQ(read.error().message(), *refusal);
      } else {
        EXPECT_EQ(read.error().message(), contracts::TarnwellError::of(ErrorCode::ImportInvalid).message());
      }
    }
  }
}

TEST(PemText, TheWholeFrameNamesItsLabel) {
  const auto read = read_pem("-----BEGIN PRIVATE KEY-----\nMCowBQYDK2VwAyEA\n-----END PRIVATE KEY-----\n", PemFrame::Whole);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->label, "PRIVATE KEY");
}

}  // namespace
}  // namespace tarnwell::core
