/*
 * Checks hashing, hex, fingerprints, comparison and time formatting against fixed expected values.
 * The one-shot digest is first held to published examples and then serves as the reference for the
 * streaming hasher and for a fingerprint rebuilt by hand. A global test environment prepares
 * libsodium before the first test runs, so the tests do not depend on each other's order.
 */
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/sha256.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell::crypto::hash {
namespace {

// libsodium must be initialised before its first use; the program's main does this once.
class SodiumEnvironment final : public ::testing::Environment {
 public:
  // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so both 0 and 1 pass.
  void SetUp() override { ASSERT_GE(::sodium_init(), 0); }
};
// Registered during static initialisation, before the tests are run. GoogleTest takes ownership
// and deletes the object, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const g_sodium = ::testing::AddGlobalTestEnvironment(new SodiumEnvironment);

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Sha256, MatchesFips180Examples) {
  EXPECT_EQ(hex(sha256_bytes({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256_bytes(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The streaming hasher must give the one-shot (libsodium) digest however the input is cut,
// across the 64-byte block boundaries where a buffering fault would show.
TEST(Sha256, StreamedInAnyPiecesMatchesOneShot) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Since 7 is odd, 256 consecutive bytes are all different and neighbouring 64-byte blocks
    // never match. A block that is dropped or swapped with its neighbour therefore changes the
    // input.
    data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  // Padding needs one marker byte and an 8-byte length, so 55 bytes are the most that fit one
  // block (55 + 1 + 8 = 64) and 56 spill into a second.
  for (const std::size_t length : {0UL, 1UL, 55UL, 56UL, 63UL, 64UL, 65UL, 127UL, 128UL, 1000UL}) {
    const std::span<const std::uint8_t> input(data.data(), length);
    for (const std::size_t piece : {1UL, 3UL, 64UL, 100UL, 1000UL}) {
      Sha256 hasher;
      // Length 0 never calls update, which covers finish on a fresh hasher. With length 65 and
      // pieces of 64, the last update gets a single byte.
      for (std::size_t at = 0; at < length; at += piece) {
        hasher.update(input.subspan(at, std::min(piece, length - at)));
      }
      EXPECT_EQ(hasher.finish(), sha256_bytes(input)) << "length " << length << ", pieces of " << piece;
    }
  }
}

TEST(Hex, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex({}), "");
  const std::vector<std::uint8_t> data{0x00, 0xab, 0x10, 0xff};
  EXPECT_EQ(hex(data), "00ab10ff");
}

TEST(Fingerprint, HashesTheLabelledConcatenation) {
  const std::vector<std::uint8_t> key(32, 0x42);
  const std::string fp = fingerprint("x25519", key);
  ASSERT_EQ(fp.size(), 71U);
  EXPECT_TRUE(fp.starts_with("sha256:"));

  // Builds the input independently in one buffer: 14 label bytes, 00, 6 for the algorithm, 00 and
  // 32 key bytes, 54 in all. A change to label, order or separators fails here.
  std::vector<std::uint8_t> input = bytes_of("tarnwell-fp-v1");
  input.push_back(0);
  for (const char c : std::string_view("x25519")) {
    input.push_back(static_cast<std::uint8_t>(c));
  }
  input.push_back(0);
  input.insert(input.end(), key.begin(), key.end());
  EXPECT_EQ(fp, "sha256:" + hex(sha256_bytes(input)));

  // The same key bytes under another algorithm name must not share a fingerprint.
  EXPECT_NE(fp, fingerprint("ed25519", key));
}

TEST(FingerprintShort, GroupsTheFirstSixteenCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string full = fingerprint("ed25519", std::vector<std::uint8_t>(32, 1));
  const std::string digits = full.substr(7);
  // The prefix is stripped only when it matches exactly, so upper case or a missing colon leaves
  // it in the text. Some literals are split because a hex escape would otherwise swallow following
  // letters such as "de" as further digits.
  const std::vector<Case> cases{
      {full, digits.substr(0, 4) + ":" + digits.substr(4, 4) + ":" + digits.substr(8, 4) + ":" + digits.substr(12, 4)},
      {"sha256:", ""},
      {"", ""},
      {"abcdef", "abcd:ef"},
      {"SHA256:0123456789", "SHA2:56:0:1234:5678"},
      {"sha256:abc", "abc"},
      {"sha256", "sha2:56"},
      {"0123456789abcdefXYZ", "0123:4567:89ab:cdef"},
      // "é" is two bytes: a group that splits it is left empty; one that holds it is kept.
      {"abc\xc3\xa9" "defgh", "::gh"},
      {"ab\xc3\xa9" "cdefgh", "ab\xc3\xa9:cdef:gh"},
      // Sixteen characters, not bytes, are kept.
      {"\xc3\xa9\xc3\xa9" "0123456789abcdefXY", "\xc3\xa9\xc3\xa9:0123:4567:89ab:cd"},
      {"ab\xff" "cdef", ":def"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fingerprint_short(c.input), c.expected) << c.input;
  }
  // Sixteen digits and three colons.
  EXPECT_EQ(fingerprint_short(full).size(), 19U);
}

TEST(CtEq, ComparesLengthThenEveryByte) {
  const std::vector<std::uint8_t> abc{1, 2, 3};
  const std::vector<std::uint8_t> ab{1, 2};
  const std::vector<std::uint8_t> abd{1, 2, 4};
  // Differs from abc only in the top bit of the first byte. The equal bytes after it must not undo
  // the mismatch already found.
  const std::vector<std::uint8_t> xbc{0x81, 2, 3};
  EXPECT_TRUE(ct_eq({}, {}));
  EXPECT_TRUE(ct_eq(abc, std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(ct_eq(abc, ab));
  EXPECT_FALSE(ct_eq(ab, abc));
  EXPECT_FALSE(ct_eq(abc, abd));
  EXPECT_FALSE(ct_eq(abc, xbc));
  EXPECT_FALSE(ct_eq({}, ab));
}

TEST(Rfc3339, FormatsUtcWithTrimmedNanoseconds) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string expected;
  };
  // Nanoseconds count forward from the given second, also before 1970: -1 with 999'999'999 is the
  // last instant of 1969. 2000-02-29 covers the leap day of a century year divisible by 400.
  const std::vector<Case> cases{
      {0, 0, "1970-01-01T00:00:00Z"},
      {1741338301, 0, "2025-03-07T09:05:01Z"},
      {1741338301, 250'000'000, "2025-03-07T09:05:01.25Z"},
      {1741338301, 120'000'000, "2025-03-07T09:05:01.12Z"},
      {1741338301, 123'456'789, "2025-03-07T09:05:01.123456789Z"},
      {1741338301, 1, "2025-03-07T09:05:01.000000001Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {-1, 999'999'999, "1969-12-31T23:59:59.999999999Z"},
      {-62'167'219'200, 0, "0000-01-01T00:00:00Z"},
      {253'402'300'799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rfc3339(c.seconds, c.nanos), c.expected) << c.seconds << " " << c.nanos;
  }
}

// Each value lies one second outside the limits that the previous test accepts. EXPECT_DEATH runs
// the call in a child process, so the test program itself goes on.
TEST(Rfc3339DeathTest, StopsOutsideFourDigitYears) {
  EXPECT_DEATH(static_cast<void>(rfc3339(253'402'300'800, 0)), "RFC3339 formatting cannot fail");
  EXPECT_DEATH(static_cast<void>(rfc3339(-62'167'219'201, 0)), "RFC3339 formatting cannot fail");
}

TEST(Clocks, AgreeWithEachOther) {
  const std::int64_t before = now_unix();
  const std::string text = now_rfc3339();
  const std::int64_t after = now_unix();
  // Twenty characters is the length without a fraction. The first 19 run up to the seconds, so
  // cutting there drops any fraction before the comparison.
  ASSERT_GE(text.size(), 20U);
  EXPECT_EQ(text.back(), 'Z');
  // The whole-second part of the text lies between the two readings.
  const std::string seconds_part = text.substr(0, 19) + "Z";
  // The second may change between the readings, so the text may agree with either the earlier or
  // the later one.
  EXPECT_TRUE(seconds_part == rfc3339(before, 0) || seconds_part == rfc3339(after, 0)) << text;
}

}  // namespace
}  // namespace tarnwell::crypto::hash
