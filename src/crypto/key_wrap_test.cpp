/*
 * Checks key wrapping from both ends: a wrapped key opens only with the same kek and associated
 * data, and its JSON form survives a round trip. The refusal tables fix the order in which
 * unwrap_key looks at version, algorithm, seal and length, and the position reported for a
 * malformed record. JSON tests use made-up nonces and ciphertexts, which is enough because parsing
 * never opens the seal.
 */
#include "tarnwell/crypto/key_wrap.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/random.hpp"
#include "test_vectors.hpp"

namespace tarnwell::crypto::keys {
namespace {

using testing::bytes_of;
using testing::text_of;

// A fixed key for tests that only need wrapping and unwrapping to agree.
Key32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Key32(b);
}

std::vector<std::uint8_t> bytes_of_key(const Key32& k) { return {k.bytes().begin(), k.bytes().end()}; }

// YYYY-MM-DDTHH:MM:SS, then Z or a fraction of 1 to 9 digits and Z.
bool is_rfc3339_utc(std::string_view t) {
  // In the shape, d stands for any digit and other characters for themselves. Only the form is
  // tested, so a month of 13 would pass.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  if (t.size() < shape.size() + 1 || t.back() != 'Z') {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (shape[i] == 'd' ? !digit : t[i] != shape[i]) {
      return false;
    }
  }
  // The part between the seconds and the final Z. For "2025-03-07T09:05:01.25Z", 23 characters
  // long, that is substr(19, 3), or ".25".
  const std::string_view fraction = t.substr(shape.size(), t.size() - shape.size() - 1);
  // The size includes the point, so 2 to 10 characters mean 1 to 9 digits; a bare point has size 1
  // and is refused.
  return fraction.empty() || (fraction.size() >= 2 && fraction.size() <= 10 && fraction[0] == '.' &&
                              fraction.substr(1).find_first_not_of("0123456789") == std::string_view::npos);
}

TEST(WrapKey, UnwrapsOnlyWithTheSameKekAndAssociatedData) {
  const Key32 kek = random_key32();
  const Key32 key = random_key32();
  const auto aad = bytes_of("envelope=e1");
  const auto wrapped = wrap_key(kek, key, aad);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->v, 1);
  EXPECT_EQ(wrapped->alg, "xchacha20poly1305");
  // The 32 key bytes plus the 16-byte Poly1305 tag.
  EXPECT_EQ(wrapped->sealed.ct.size(), 48U);
  EXPECT_TRUE(is_rfc3339_utc(wrapped->created_at)) << wrapped->created_at;

  const auto back = unwrap_key(kek, *wrapped, aad);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(bytes_of_key(*back), bytes_of_key(key));
  EXPECT_EQ(unwrap_key(kek, *wrapped, bytes_of("envelope=e2")).error(), CryptoError::integrity());
  EXPECT_EQ(unwrap_key(random_key32(), *wrapped, aad).error(), CryptoError::integrity());
}

TEST(UnwrapKey, ChecksVersionAlgorithmSealThenLength) {
  const Key32 kek = key_of(5);
  const auto good = wrap_key(kek, key_of(6), {});
  ASSERT_TRUE(good.has_value());
  // Sealed under the same kek and empty associated data as the unwrap below, so both open
  // correctly and only the length check can refuse them.
  const auto short_blob = aead::seal(kek, {}, std::vector<std::uint8_t>(31, 7));
  const auto long_blob = aead::seal(kek, {}, std::vector<std::uint8_t>(33, 7));
  ASSERT_TRUE(short_blob.has_value() && long_blob.has_value());

  // Changes a copy, so each case starts from the same valid record.
  const auto with = [&](auto change) {
    WrappedKey w = *good;
    change(w);
    return w;
  };
  struct Case {
    WrappedKey wrapped;
    CryptoError expected;
  };
  // The first two cases carry two faults each to settle the order: version 2 hides the unknown
  // algorithm, and the unknown algorithm hides the bad blob version. A blob version of 9 and a
  // 12-byte nonce are refused with a format error, while a flipped ciphertext bit fails
  // authentication.
  const std::vector<Case> cases{
      {with([](WrappedKey& w) {
         w.v = 2;
         w.alg = "aes256gcm";
       }),
       CryptoError::invalid_format("unknown key-wrap version 2")},
      {with([](WrappedKey& w) {
         w.alg = "aes256gcm";
         w.sealed.v = 9;
       }),
       CryptoError::invalid_format("unsupported key-wrap algorithm: aes256gcm")},
      {with([](WrappedKey& w) { w.alg = "XChaCha20Poly1305"; }),
       CryptoError::invalid_format("unsupported key-wrap algorithm: XChaCha20Poly1305")},
      {with([](WrappedKey& w) { w.sealed.v = 9; }), CryptoError::invalid_format("unknown sealed-blob version 9")},
      {with([](WrappedKey& w) { w.sealed.n.resize(12); }), CryptoError::invalid_format("bad nonce length")},
      {with([](WrappedKey& w) { w.sealed.ct[0] ^= 1; }), CryptoError::integrity()},
      {with([&](WrappedKey& w) { w.sealed = *short_blob; }), CryptoError::invalid_format("wrapped key is not 32 bytes")},
      {with([&](WrappedKey& w) { w.sealed = *long_blob; }), CryptoError::invalid_format("wrapped key is not 32 bytes")},
  };
  for (const Case& c : cases) {
    const auto r = unwrap_key(kek, c.wrapped, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << c.expected.describe();
  }
}

TEST(WrappedJson, WritesCompactMembersInOrderAndReadsBack) {
  // Lengths of 24 and 48 bytes match a real nonce and wrapped key, and as multiples of 3 they
  // encode to base64 without padding.
  const WrappedKey w{1, "xchacha20poly1305",
                     aead::SealedBlob{1, std::vector<std::uint8_t>(24, 1), std::vector<std::uint8_t>(48, 2)},
                     "2025-03-07T09:05:01.25Z"};
  const auto json = wrapped_to_bytes(w);
  EXPECT_EQ(text_of(json), R"({"v":1,"alg":"xchacha20poly1305","sealed":{"v":1,"n":")" + base64::encode(w.sealed.n) +
                               R"(","ct":")" + base64::encode(w.sealed.ct) +
                               R"("},"created_at":"2025-03-07T09:05:01.25Z"})");
  const auto back = wrapped_from_bytes(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, w);

  // Text members are escaped on the way out and unescaped on the way in.
  WrappedKey odd = w;
  // Mixes characters that need escaping, namely quote, backslash, line feed and a control byte,
  // with an é.
  odd.alg = "a\"b\\c\nd\x01 é";
  const auto odd_json = wrapped_to_bytes(odd);
  EXPECT_EQ(text_of(odd_json).find('\n'), std::string::npos);
  const auto odd_back = wrapped_from_bytes(odd_json);
  ASSERT_TRUE(odd_back.has_value());
  EXPECT_EQ(*odd_back, odd);
}

TEST(WrappedJson, ReaderFaultsCarryTheWrappedKeyPrefix) {
  // AAAA is valid base64 for three bytes, far too short for a nonce, yet the reader takes it:
  // lengths are checked on opening, not on parsing.
  const std::string sealed = R"({"v":1,"n":"AAAA","ct":"AAAA"})";
  struct Case {
    std::string doc;
    std::string detail;
  };
  // A missing member is reported at the brace that closes its own object: "ct" at column 44, the
  // inner brace, and "created_at" at column 57, the outer one. Repeats are tracked per object, so
  // "v" may appear once at each level while a second "n" inside "sealed" is refused.
  const std::vector<Case> cases{
      {R"({"v":1,"alg":"x","sealed":{"v":1,"n":"AAAA"},"created_at":"t"})",
       R"(missing member "ct" at line 1, column 44)"},
      {R"({"v":1,"alg":"x","sealed":)" + sealed + "}", R"(missing member "created_at" at line 1, column 57)"},
      {R"({"v":1,"alg":2,"sealed":)" + sealed + R"(,"created_at":"t"})", R"(member "alg" is not a string at line 1, column 14)"},
      {R"({"v":1,"alg":"x","sealed":"AAAA","created_at":"t"})", R"(member "sealed" is not an object at line 1, column 27)"},
      {R"({"v":1,"alg":"x","sealed":)" + sealed + R"(,"created_at":"t","alg":"y"})",
       R"(repeated member "alg" at line 1, column 75)"},
      {R"({"v":1,"alg":"x","sealed":{"v":1,"n":"AAAA","ct":"AAAA","n":"AAAA"},"created_at":"t"})",
       R"(repeated member "n" at line 1, column 57)"},
  };
  for (const Case& c : cases) {
    const auto r = wrapped_from_bytes(bytes_of(c.doc));
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), CryptoError::invalid_format("wrapped key parse: " + c.detail)) << c.doc;
  }
  // Unknown members at either level are ignored.
  const auto ok = wrapped_from_bytes(bytes_of(R"({"created_at":"t","extra":[{}],"sealed":{"ct":"AAAA","n":"AAAA","v":3,"w":0},"alg":"x","v":7})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().detail();
  EXPECT_EQ(ok->v, 7);
  EXPECT_EQ(ok->sealed.v, 3);
}

TEST(WrappedJson, ReaderParsesDocumentsUpToTheCapOnly) {
  std::string doc = R"({"v":1,"alg":"x","sealed":{"v":1,"n":"AAAA","ct":"AAAA"},"created_at":"t"})";
  // Pads with line feeds, which the reader allows after the object, to reach the cap exactly. One
  // more byte is refused for size, although the document would still be well formed.
  doc.resize(k_max_wrapped_json_bytes, '\n');
  EXPECT_TRUE(wrapped_from_bytes(bytes_of(doc)).has_value());
  doc.push_back('\n');
  EXPECT_EQ(wrapped_from_bytes(bytes_of(doc)).error(), CryptoError::invalid_format("wrapped key exceeds size cap"));
}

TEST(WrappedJsonDeathTest, TextThatIsNotUtf8CannotBeWritten) {
  // The byte 0xff never occurs in UTF-8. The reader refuses such text, so only a record built in
  // memory can carry it to the writer.
  WrappedKey w{1, "\xff", {}, "t"};
  EXPECT_DEATH(static_cast<void>(wrapped_to_bytes(w)), "WrappedKey serialization cannot fail");
}

}  // namespace
}  // namespace tarnwell::crypto::keys
