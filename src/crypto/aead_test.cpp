/*
 * Tests sealing and opening at three levels: round trips and deliberate damage, published vectors,
 * and the JSON form with its exact error texts. The vector tests go through seal_with_nonce, since
 * a fixed nonce is needed to reproduce a known ciphertext; the others seal with a random nonce or
 * build a blob by hand. Errors are compared as whole CryptoError values, so changing a message or
 * the order of checks in the code under test shows up here.
 */
#include "tarnwell/crypto/aead.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "aead_internal.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/random.hpp"
#include "test_vectors.hpp"

namespace tarnwell::crypto::aead {
namespace {

using testing::bytes_of;
using testing::from_hex;
using testing::text_of;

// Different fill values give different keys, which is how the tests below get a wrong key.
Key32 key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Key32(b);
}

// Copies the bytes out so that they can be compared with a plain vector.
std::vector<std::uint8_t> plain(const SecretBytes& s) { return {s.begin(), s.end()}; }

TEST(Seal, OpensBackAndUsesAFreshNonceEachTime) {
  const Key32 key = keys::random_key32();
  const auto aad = bytes_of("vault=v1");
  // The empty text matters: its ct is the 16-byte tag alone, and the two seals must still differ
  // there because the tag depends on the nonce.
  for (const std::string& text : {std::string(), std::string("x"), std::string(1000, 'q')}) {
    const auto a = seal(key, aad, bytes_of(text));
    const auto b = seal(key, aad, bytes_of(text));
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->v, 1);
    EXPECT_EQ(a->n.size(), 24U);
    EXPECT_EQ(a->ct.size(), text.size() + 16);
    EXPECT_NE(a->n, b->n);
    EXPECT_NE(a->ct, b->ct);
    const auto opened = open(key, aad, *a);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(text_of(*opened), text);
  }
}

TEST(Open, AnyChangeToKeyDataOrBlobIsAnIntegrityFailure) {
  const Key32 key = key_of(7);
  const auto aad = bytes_of("key=k1;field=label");
  const auto sealed = seal(key, aad, bytes_of("secret text"));
  ASSERT_TRUE(sealed.has_value());
  // One error serves wrong key, wrong associated data and altered blob alike, so a caller cannot
  // tell from it which input was at fault.
  const auto expect_integrity = [&](const Key32& k, std::span<const std::uint8_t> a, const SealedBlob& b) {
    const auto r = open(k, a, b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::integrity());
  };
  expect_integrity(key_of(8), aad, *sealed);
  // Flips one bit in one byte at a time, so a byte left out of the authentication would make its
  // own round fail.
  for (std::size_t i = 0; i < aad.size(); ++i) {
    auto other = aad;
    other[i] ^= 0x01;
    expect_integrity(key, other, *sealed);
  }
  expect_integrity(key, {}, *sealed);
  // The plaintext has 11 bytes, so ct has 27: indexes 0 to 10 hit the ciphertext and 11 to 26 the
  // tag.
  for (std::size_t i = 0; i < sealed->ct.size(); ++i) {
    SealedBlob tampered = *sealed;
    tampered.ct[i] ^= 0x80;
    expect_integrity(key, aad, tampered);
  }
  for (std::size_t i = 0; i < sealed->n.size(); ++i) {
    SealedBlob tampered = *sealed;
    tampered.n[i] ^= 0x01;
    expect_integrity(key, aad, tampered);
  }
  // The 26 bytes left are still more than a tag, so this passes the length check and is refused by
  // the decryption itself.
  SealedBlob truncated = *sealed;
  truncated.ct.pop_back();
  expect_integrity(key, aad, truncated);
}

TEST(Open, ChecksVersionThenNonceThenLength) {
  const Key32 key = key_of(1);
  struct Case {
    SealedBlob blob;
    CryptoError expected;
  };
  // Several blobs carry more than one fault to fix the order of the checks. The first has a wrong
  // version, a 12-byte nonce and no ct, and must report the version; the 25-byte nonce with an
  // empty ct must report the nonce. A ct of 15 bytes is one short of a tag.
  const std::vector<Case> cases{
      {{2, std::vector<std::uint8_t>(12), {}}, CryptoError::invalid_format("unknown sealed-blob version 2")},
      {{0, std::vector<std::uint8_t>(24), std::vector<std::uint8_t>(40)},
       CryptoError::invalid_format("unknown sealed-blob version 0")},
      {{1, std::vector<std::uint8_t>(12), std::vector<std::uint8_t>(40)}, CryptoError::invalid_format("bad nonce length")},
      {{1, std::vector<std::uint8_t>(25), {}}, CryptoError::invalid_format("bad nonce length")},
      {{1, std::vector<std::uint8_t>(24), std::vector<std::uint8_t>(15)}, CryptoError::integrity()},
      {{1, std::vector<std::uint8_t>(24), {}}, CryptoError::integrity()},
  };
  for (const Case& c : cases) {
    const auto r = open(key, {}, c.blob);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected) << c.expected.describe();
  }
}

TEST(SealVectors, DraftXChaChaAppendixA31) {
  const auto v = testing::load_vectors("rfc_vectors.json")["xchacha20poly1305_draft_irtf_cfrg_xchacha_03"];
  const auto key_bytes = from_hex(v["key"].get<std::string>());
  const Key32 key(std::span<const std::uint8_t, 32>(key_bytes.data(), 32));
  const auto nonce = from_hex(v["nonce"].get<std::string>());
  const auto aad = from_hex(v["aad"].get<std::string>());
  const auto plaintext = from_hex(v["plaintext"].get<std::string>());
  auto expected_ct = from_hex(v["ciphertext"].get<std::string>());
  const auto tag = from_hex(v["tag"].get<std::string>());
  // The vector lists ciphertext and tag apart, while a blob keeps the tag at the end of ct.
  expected_ct.insert(expected_ct.end(), tag.begin(), tag.end());

  const auto sealed = seal_with_nonce(key, aad, plaintext, std::span<const std::uint8_t, 24>(nonce.data(), 24));
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->ct, expected_ct);
  const auto opened = open(key, aad, *sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(plain(*opened), plaintext);
}

TEST(SealVectors, Wycheproof) {
  const auto doc = testing::load_vectors("wycheproof/xchacha20_poly1305_test.json");
  int valid = 0;
  int invalid = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      // Adds the case number to a failure message, which would otherwise name just the line in the
      // loop.
      SCOPED_TRACE(t["tcId"].get<int>());
      const auto key_bytes = from_hex(t["key"].get<std::string>());
      // Must hold before the next line, which builds a 32-byte span from the bare pointer without
      // a check of its own.
      ASSERT_EQ(key_bytes.size(), 32U);
      const Key32 key(std::span<const std::uint8_t, 32>(key_bytes.data(), 32));
      const auto nonce = from_hex(t["iv"].get<std::string>());
      const auto aad = from_hex(t["aad"].get<std::string>());
      const auto msg = from_hex(t["msg"].get<std::string>());
      auto ct = from_hex(t["ct"].get<std::string>());
      const auto tag = from_hex(t["tag"].get<std::string>());
      ct.insert(ct.end(), tag.begin(), tag.end());
      // Takes the nonce at whatever length the vector has, so that open has to do the refusing.
      const SealedBlob blob{1, nonce, ct};
      const auto opened = open(key, aad, blob);
      if (t["result"] == "valid") {
        ++valid;
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(plain(*opened), msg);
        // The 24-byte span is within bounds because open has just accepted this nonce, which it
        // does at no other length.
        const auto sealed = seal_with_nonce(key, aad, msg, std::span<const std::uint8_t, 24>(nonce.data(), 24));
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(sealed->ct, ct);
      } else {
        ++invalid;
        ASSERT_FALSE(opened.has_value());
        // A nonce of another length is stopped by the format check and never reaches
        // authentication, hence the different error.
        EXPECT_EQ(opened.error(), nonce.size() == 24 ? CryptoError::integrity()
                                                     : CryptoError::invalid_format("bad nonce length"));
      }
    }
  }
  // The file's own counts: a truncated or misread file must not pass quietly.
  EXPECT_EQ(valid, 246);
  EXPECT_EQ(invalid, 69);
}

TEST(SealedJson, WritesCompactMembersInOrderAndReadsBack) {
  // Bytes of 0xfb encode to the six-bit values 62, 63, 47 and 59, so the nonce text includes the
  // last two symbols of the base64 alphabet.
  const SealedBlob blob{1, std::vector<std::uint8_t>(24, 0xfb), bytes_of("0123456789abcdefXY")};
  const auto json = sealed_to_bytes(blob);
  EXPECT_EQ(text_of(json), R"({"v":1,"n":")" + base64::encode(blob.n) + R"(","ct":")" + base64::encode(blob.ct) +
                               R"("})");
  // 24 bytes are eight groups of three, giving 8 * 4 = 32 characters and no padding.
  EXPECT_EQ(base64::encode(blob.n).size(), 32U);
  const auto back = sealed_from_bytes(json);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, blob);
}

TEST(SealedJson, ReaderAcceptsAnyOrderUnknownMembersAndTrailingWhitespace) {
  const std::string n = base64::encode(std::vector<std::uint8_t>(24, 1));
  const std::vector<std::string> docs{
      R"({"ct":"AAAA","n":")" + n + R"(","v":1})",
      R"(  {"v":1,"x":{"v":[1,2,{"ct":null}],"y":"\"}"},"n":")" + n + R"(","ct":"AAAA","z":-1.5e3} )" + "\t\r\n",
      "{\n  \"v\": 1,\n  \"n\": \"" + n + "\",\n  \"ct\": \"AAAA\"\n}\n",
      R"({"\u0076":1,"n":")" + n + R"(","ct":"AA\u0041A"})",
  };
  for (const std::string& doc : docs) {
    const auto r = sealed_from_bytes(bytes_of(doc));
    ASSERT_TRUE(r.has_value()) << doc << " -> " << r.error().detail();
    EXPECT_EQ(r->v, 1);
    EXPECT_EQ(r->n, std::vector<std::uint8_t>(24, 1));
    // "AAAA" decodes to three zero bytes. That is too short for a tag, yet the reader accepts it,
    // since lengths are checked in open and not while parsing.
    EXPECT_EQ(r->ct, std::vector<std::uint8_t>(3, 0));
  }
}

TEST(SealedJson, ReaderNamesTheFirstFaultAndWhere) {
  struct Case {
    std::string doc;
    std::string detail;
  };
  // Columns count from 1 and point at the offending token: a repeated member at its name, a bad
  // value at its start, a missing member at the closing brace. Offsets inside base64 errors count
  // from 0 in the unescaped string, so the newline in "AA\nAA" is at 2. "AAB=" holds two bytes, 16
  // of its 18 bits, and B sets one of the two left over. 1.0 is refused although its value is
  // whole.
  const std::vector<Case> cases{
      {R"({"v":1,"n":"AAAA"})", R"(missing member "ct" at line 1, column 18)"},
      {R"({"v":1,"n":"AAAA","ct":"AAAA","v":1})", R"(repeated member "v" at line 1, column 31)"},
      {R"({"v":"1","n":"AAAA","ct":"AAAA"})", R"(member "v" is not a number at line 1, column 6)"},
      {R"({"v":256,"n":"AAAA","ct":"AAAA"})", R"(member "v" is not an integer from 0 to 255 at line 1, column 6)"},
      {R"({"v":-1,"n":"AAAA","ct":"AAAA"})", R"(member "v" is not an integer from 0 to 255 at line 1, column 6)"},
      {R"({"v":1.0,"n":"AAAA","ct":"AAAA"})", R"(member "v" is not an integer from 0 to 255 at line 1, column 6)"},
      {R"({"v":1,"n":[],"ct":"AAAA"})", R"(member "n" is not a string at line 1, column 12)"},
      {R"({"v":1,"n":"AAAA","ct":"AAA"})", "invalid base64: invalid padding length at 3 in member \"ct\" at line 1, column 24"},
      {R"({"v":1,"n":"AAAA","ct":"AA\nAA"})", "invalid base64: invalid symbol at 2 in member \"ct\" at line 1, column 24"},
      {R"({"v":1,"n":"AAAB","ct":"AAB="})", "invalid base64: non-zero trailing bits at 2 in member \"ct\" at line 1, column 24"},
      {R"({"v":1,"n":"AAAA","ct":"AAAA"}x)", "trailing characters at line 1, column 31"},
      {R"({"v":1,"n":"AAAA","ct":"AAAA"}{})", "trailing characters at line 1, column 31"},
      {R"({"v":1,"n":"AAAA","ct":"AAAA")", "unexpected end of input at line 1, column 30"},
      {R"({"v":1 "n":"AAAA","ct":"AAAA"})", "expected ',' or '}' at line 1, column 8"},
      {R"({"v":1,"n":"AAAA","ct":"AAAA",})", "expected a member name at line 1, column 31"},
      {"[1]", "expected an object at line 1, column 1"},
      {"", "unexpected end of input at line 1, column 1"},
      {"\xef\xbb\xbf{}", "expected an object at line 1, column 1"},
      {"{\n\"v\":1,\n\"n\":\"AAAA\",\n\"ct\":\"AAAA\",\n\"v\":2}", R"(repeated member "v" at line 5, column 1)"},
  };
  for (const Case& c : cases) {
    const auto r = sealed_from_bytes(bytes_of(c.doc));
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), CryptoError::invalid_format("sealed blob parse: " + c.detail)) << c.doc;
  }
}

TEST(SealedJson, ReaderParsesDocumentsUpToTheCapOnly) {
  const SealedBlob blob{1, std::vector<std::uint8_t>(24, 3), std::vector<std::uint8_t>(1000, 4)};
  std::vector<std::uint8_t> doc = sealed_to_bytes(blob);
  // Pads with spaces, which the reader allows after the object, to reach the cap exactly; the one
  // space added later is what tips it over.
  doc.resize(k_max_sealed_json_bytes, ' ');
  const auto at_cap = sealed_from_bytes(doc);
  ASSERT_TRUE(at_cap.has_value());
  EXPECT_EQ(*at_cap, blob);
  doc.push_back(' ');
  EXPECT_EQ(sealed_from_bytes(doc).error(), CryptoError::invalid_format("sealed blob exceeds size cap"));
  // Over the cap the input is not looked at: even garbage gets the size message.
  std::fill(doc.begin(), doc.end(), '!');
  EXPECT_EQ(sealed_from_bytes(doc).error(), CryptoError::invalid_format("sealed blob exceeds size cap"));
}

TEST(SealStr, RoundTripsTextAndRefusesNonUtf8Plaintext) {
  const Key32 key = key_of(9);
  const auto aad = bytes_of("field=label");
  const auto json = seal_str(key, aad, "signing key — ünïcode ✓");
  ASSERT_TRUE(json.has_value());
  const auto text = open_str(key, aad, *json);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "signing key — ünïcode ✓");

  // The three inputs break UTF-8 in different ways: a byte that never occurs in it, a lead byte
  // with its continuation missing, and an encoded surrogate (U+D800).
  for (const std::string& bad : {std::string("\xff"), std::string("ab\xc3"), std::string("\xed\xa0\x80")}) {
    // The bad bytes are sealed under the right key and data, so authentication succeeds and the
    // UTF-8 check is what refuses them.
    const auto sealed = seal(key, aad, bytes_of(bad));
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(open_str(key, aad, sealed_to_bytes(*sealed)).error(), CryptoError::invalid_format("not utf-8"));
  }
  EXPECT_EQ(open_str(key_of(10), aad, *json).error(), CryptoError::integrity());
  // The document is parsed before the key is used. Column 2 is the closing brace, and "v" is named
  // because it is the first slot left unfilled.
  EXPECT_EQ(open_str(key, aad, bytes_of("{}")).error(),
            CryptoError::invalid_format(R"(sealed blob parse: missing member "v" at line 1, column 2)"));
}

}  // namespace
}  // namespace tarnwell::crypto::aead
