/*
 * Tests key records from the outside, mostly by building JSON text and passing it to
 * KeyMaterial::from_bytes. Round trips cover the four algorithms; the other tests pin which
 * spellings of a record are accepted, which error each kind of damage gives, and the order in
 * which the checks run. Errors are compared whole, message included, so rewording one in the code
 * breaks these tests. Fixed DER keys come from vector files, other keys are generated or filled
 * with a repeated byte.
 */
#include "tarnwell/crypto/material.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "sign_test_support.hpp"
#include "tarnwell/crypto/base64.hpp"

namespace tarnwell::crypto::material {
namespace {

using test_support::bytes_of;
using test_support::read_vector;

// Copies the secret into an ordinary string, which is acceptable here only because the keys are
// made for the test.
std::string text_of(const SecretBytes& bytes) { return {bytes.begin(), bytes.end()}; }

KeyMaterial generated(KeyAlgorithm algorithm) {
  auto material = KeyMaterial::generate(algorithm);
  EXPECT_TRUE(material.has_value());
  return std::move(*material);
}

std::expected<KeyMaterial, CryptoError> read(std::string_view json) { return KeyMaterial::from_bytes(bytes_of(json)); }

// Builds the record without to_bytes, so a test can pair an algorithm name with key bytes that do
// not belong to it.
std::string record(std::string_view alg, std::span<const std::uint8_t> priv) {
  return R"({"v":1,"alg":")" + std::string(alg) + R"(","priv":")" + base64::encode(priv) + R"("})";
}

class MaterialRoundTrip : public ::testing::TestWithParam<KeyAlgorithm> {};

// The text is compared with a literal head and tail, not just read back: a writer and reader that
// changed together would still round-trip, yet stored records would no longer match.
TEST_P(MaterialRoundTrip, KeepsThePublicKeyAndWritesTheCompactRecord) {
  const KeyMaterial material = generated(GetParam());
  EXPECT_EQ(material.algorithm(), GetParam());
  const auto bytes = material.to_bytes();
  ASSERT_TRUE(bytes.has_value());

  const std::string json = text_of(*bytes);
  const std::string head = R"({"v":1,"alg":")" + std::string(algorithm_name(GetParam())) + R"(","priv":")";
  ASSERT_TRUE(json.starts_with(head)) << algorithm_name(GetParam());
  ASSERT_TRUE(json.ends_with(R"("})"));
  // What remains between the head and the closing quote and brace, hence the 2, is the base64
  // text.
  const auto priv = base64::decode(std::string_view(json).substr(head.size(), json.size() - head.size() - 2));
  ASSERT_TRUE(priv.has_value());
  // X25519 is stored as its bare 32 bytes. The others are PKCS#8 documents, and both P-256
  // algorithms share one size, so the last case covers them together.
  const std::size_t expected_size = GetParam() == KeyAlgorithm::X25519    ? 32U
                                    : GetParam() == KeyAlgorithm::Ed25519 ? 83U
                                                                          : 138U;
  EXPECT_EQ(priv->size(), expected_size);

  const auto back = KeyMaterial::from_bytes(as_span(*bytes));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->algorithm(), GetParam());
  // Private keys are not compared directly; an equal public key shows that the same private key
  // came back.
  EXPECT_EQ(back->public_key(), material.public_key());
  EXPECT_EQ(back->public_key().fingerprint(), material.public_key().fingerprint());

  // Takes the public half through its own encoding as well, with the algorithm supplied from
  // outside as a record would.
  const auto canonical = material.public_key().to_canonical_bytes();
  ASSERT_TRUE(canonical.has_value());
  const auto pub = PublicKeyMaterial::from_canonical_bytes(GetParam(), *canonical);
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(*pub, material.public_key());
}

// GoogleTest allows only letters, digits and underscores in these names, so an algorithm name
// containing a hyphen would not work here.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, MaterialRoundTrip,
                         ::testing::Values(KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256, KeyAlgorithm::X25519,
                                           KeyAlgorithm::EcdhP256),
                         [](const auto& param_info) { return std::string(algorithm_name(param_info.param)); });

TEST(KeyMaterial, OnlySigningMaterialSigns) {
  for (const KeyAlgorithm algorithm : {KeyAlgorithm::X25519, KeyAlgorithm::EcdhP256}) {
    EXPECT_EQ(generated(algorithm).as_signing().error(), CryptoError::unsupported("agreement key cannot sign"));
  }
  // The positive half: signing material hands out a pair that can really sign and verify, as its
  // self test shows.
  const KeyMaterial material = generated(KeyAlgorithm::Ed25519);
  const auto pair = material.as_signing();
  ASSERT_TRUE(pair.has_value());
  EXPECT_TRUE(pair->get().self_test().has_value());
}

TEST(KeyMaterial, ReadsMembersInAnyOrderAroundUnknownOnes) {
  const std::vector<std::uint8_t> secret(32, 0x11);
  const std::string priv = base64::encode(secret);
  // In turn: the members reversed; white space in each legal place plus a nested unknown member;
  // raw UTF-8, nested arrays and the near-miss name v2; and an algorithm name whose escapes spell
  // 2, 5 and 1, so that it reads x25519.
  const std::vector<std::string> accepted = {
      R"({"priv":")" + priv + R"(","alg":"x25519","v":1})",
      " \r\n\t{ \"v\" : 1 , \"x\" : {\"a\":[1,-2.5e3,true,null,{\"b\":\"\\u00e9\"}],\"c\":[]}, \"alg\":\"x25519\", "
      "\"priv\":\"" + priv + "\"} \n\r\t",
      R"({"v":1,"alg":"x25519","priv":")" + priv + R"(","v2":"é","extra":[[[[[]]]]]})",
      R"({"v":1,"alg":"x\u0032\u00355\u00319","priv":")" + priv + R"("})",
  };
  for (const auto& json : accepted) {
    const auto m = read(json);
    ASSERT_TRUE(m.has_value()) << json << ": " << m.error().describe();
    EXPECT_EQ(m->algorithm(), KeyAlgorithm::X25519);
  }
  // A solidus in base64 may arrive escaped.
  std::vector<std::uint8_t> slashy(32, 0xff);
  const std::string slash_priv = base64::encode(slashy);
  // Without a slash in the text the escaping below would change nothing and the test would prove
  // nothing.
  ASSERT_NE(slash_priv.find('/'), std::string::npos);
  std::string escaped;
  for (const char c : slash_priv) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  const auto m = read(R"({"v":1,"alg":"x25519","priv":")" + escaped + R"("})");
  ASSERT_TRUE(m.has_value());
  const auto priv_bytes = m->to_bytes();
  ASSERT_TRUE(priv_bytes.has_value());
  // The escape belongs to the input only; writing the key again gives the plain slash.
  EXPECT_NE(text_of(*priv_bytes).find(slash_priv), std::string::npos);
}

TEST(KeyMaterial, RefusesUnreadableRecordsAsMaterialParse) {
  const std::string p = base64::encode(std::vector<std::uint8_t>(32, 0x22));
  // The list runs from wrong or incomplete objects through repeated members, wrong types and bad
  // version numbers to trailing text and broken syntax. The late entries damage only an unknown
  // member x, which shows that skipped values are checked too. Among them, c3 28 lacks a
  // continuation byte and ed a0 80 encodes a surrogate; the last entry ends in a form feed, which
  // JSON does not count as white space.
  const std::vector<std::string> refused = {
      "",
      "[]",
      "{}",
      R"({"v":1,"alg":"x25519"})",
      R"({"v":1,"priv":")" + p + R"("})",
      R"({"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":1,"v":1,"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":1,"alg":"x25519","alg":"x25519","priv":")" + p + R"("})",
      R"({"v":"1","alg":"x25519","priv":")" + p + R"("})",
      R"({"v":1.0,"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":1e0,"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":256,"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":-1,"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":01,"alg":"x25519","priv":")" + p + R"("})",
      R"({"v":1,"alg":2,"priv":")" + p + R"("})",
      R"({"v":1,"alg":"x25519","priv":null})",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"("} {})",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"("},)",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"(",})",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"(","x":[1,]})",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"(","x":tru})",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"(","x":"\ud800"})",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"(","x":"\q"})",
      R"({"v":1,"alg":"x25519","priv":")" + p + "\",\"x\":\"\xc3\x28\"}",
      R"({"v":1,"alg":"x25519","priv":")" + p + "\",\"x\":\"\xed\xa0\x80\"}",
      R"({"v":1,"alg":"x25519","priv":")" + p + "\",\"x\":\"tab\there\"}",
      R"({"v":1,"alg":"x25519","priv":")" + p + R"("})" + "\f",
  };
  for (const auto& json : refused) {
    // One message for the whole list: the caller learns that the record is unreadable, not where.
    EXPECT_EQ(read(json).error(), CryptoError::invalid_format("material parse")) << json;
  }
}

TEST(KeyMaterial, ChecksVersionThenAlgorithmThenBase64ThenTheKey) {
  const std::vector<std::uint8_t> secret(32, 0x33);
  const std::string p = base64::encode(secret);
  // The order shows because rows carry later faults as well. The first has an unknown version, an
  // unknown algorithm and bad base64, and only the version is reported; the Ed25519 row fails on
  // its capital letter before its base64 is looked at.
  const std::vector<std::pair<std::string, CryptoError>> table = {
      {R"({"v":2,"alg":"rot13","priv":"!"})", CryptoError::invalid_format("unknown material version 2")},
      {R"({"v":0,"alg":"x25519","priv":")" + p + R"("})", CryptoError::invalid_format("unknown material version 0")},
      {R"({"v":1,"alg":"Ed25519","priv":"!"})", CryptoError::invalid_format("unknown algorithm Ed25519")},
      {R"({"v":1,"alg":"x25519","priv":")" + p.substr(0, p.size() - 1) + R"("})",
       CryptoError::invalid_format("material base64")},
      {R"({"v":1,"alg":"x25519","priv":"AAAA AAAA"})", CryptoError::invalid_format("material base64")},
      {record("x25519", std::vector<std::uint8_t>(31, 1)),
       CryptoError::invalid_format("x25519 private key must be 32 bytes")},
      {record("ed25519", read_vector("der/p256_pkcs8.der")), CryptoError::invalid_format("ed25519 pkcs8 parse")},
      {record("ecdh_p256", read_vector("der/ed25519_pkcs8_v1.der")), CryptoError::invalid_format("p256 pkcs8 parse")},
  };
  for (const auto& [json, error] : table) {
    EXPECT_EQ(read(json).error(), error) << json;
  }
  // The same file was refused above under ecdh_p256, so it was the name that did not fit and not
  // the key.
  EXPECT_TRUE(read(record("ed25519", read_vector("der/ed25519_pkcs8_v1.der"))).has_value());
}

TEST(KeyMaterial, ReadsAnEscapedPrivAndNeverQuotesABrokenOne) {
  const KeyMaterial material = generated(KeyAlgorithm::EcdhP256);
  const auto json = material.to_bytes();
  ASSERT_TRUE(json.has_value());
  const std::string plain = text_of(*json);
  // The 8 is the length of the searched text, so begin lands on the first base64 character; the 2
  // again drops the closing quote and brace.
  const std::size_t begin = plain.find(R"("priv":")") + 8;
  const std::string priv = plain.substr(begin, plain.size() - begin - 2);

  std::string escaped;
  for (const char c : priv) {
    escaped += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
  }
  const auto back = read(R"({"v":1,"alg":"ecdh_p256","priv":")" + escaped + R"("})");
  ASSERT_TRUE(back.has_value()) << back.error().describe();
  EXPECT_EQ(back->public_key(), material.public_key());

  // A bad escape, a raw control byte, a lone high surrogate and a plain cut-off. None has a
  // closing quote, so each fails after the reader has already taken in the real key text.
  for (const std::string& broken : {priv + "\\q", priv + "\x01", priv + "\\ud800", priv}) {
    const auto r = read(R"({"v":1,"alg":"ecdh_p256","priv":")" + broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::invalid_format("material parse"));
    // Sixteen characters are enough to catch an error text that quotes even the start of the key.
    EXPECT_EQ(r.error().describe().find(priv.substr(0, 16)), std::string::npos) << r.error().describe();
  }
}

// The version is an integer, and -0 is the integer 0: refused as a version, not as a parse.
TEST(KeyMaterial, ReadsAVersionWrittenMinusZeroAsZero) {
  // -1 stands in the refused list above and fails as a parse; only the zero gets as far as the
  // version check.
  const std::string p = base64::encode(std::vector<std::uint8_t>(32, 0x44));
  EXPECT_EQ(read(R"({"v":-0,"alg":"x25519","priv":")" + p + R"("})").error(),
            CryptoError::invalid_format("unknown material version 0"));
}

TEST(KeyMaterial, CapsTheRecordAt16KiBBeforeParsing) {
  // These bytes are not JSON, so a parse error proves that the size check let them through. One
  // byte more gives the cap error instead, which shows that the limit is inclusive and is tested
  // first.
  const std::vector<std::uint8_t> at_cap(k_max_record_bytes, 'x');
  EXPECT_EQ(KeyMaterial::from_bytes(at_cap).error(), CryptoError::invalid_format("material parse"));
  const std::vector<std::uint8_t> over(k_max_record_bytes + 1, 'x');
  EXPECT_EQ(KeyMaterial::from_bytes(over).error(), CryptoError::invalid_format("material exceeds size cap"));

  // A valid record padded with white space to exactly the cap still reads.
  std::string padded = record("ed25519", read_vector("der/ed25519_pkcs8_v2.der"));
  // Trailing spaces are legal after the object, so only the length changes.
  padded.append(k_max_record_bytes - padded.size(), ' ');
  EXPECT_TRUE(read(padded).has_value());
}

TEST(PublicKeyMaterial, RequiresTheRecordedSigningAlgorithm) {
  // An Ed25519 key offered as ECDSA P-256 is valid DER, so the refusal comes from comparing
  // algorithms and not from parsing.
  const auto ed_spki = read_vector("der/ed25519_spki.der");
  EXPECT_EQ(PublicKeyMaterial::from_canonical_bytes(KeyAlgorithm::EcdsaP256, ed_spki).error(),
            CryptoError::unsupported("public key algorithm does not match record"));
  const auto ed = PublicKeyMaterial::from_canonical_bytes(KeyAlgorithm::Ed25519, ed_spki);
  ASSERT_TRUE(ed.has_value());
  // Exactly one of the two accessors returns a pointer, which is how callers tell the kinds apart.
  EXPECT_NE(ed->signing_key(), nullptr);
  EXPECT_EQ(ed->agreement_key(), nullptr);

  // One P-256 document is valid under both names, so here the recorded algorithm alone decides
  // which kind of key results.
  const auto p256_spki = read_vector("der/p256_spki_uncompressed.der");
  const auto as_ecdsa = PublicKeyMaterial::from_canonical_bytes(KeyAlgorithm::EcdsaP256, p256_spki);
  const auto as_ecdh = PublicKeyMaterial::from_canonical_bytes(KeyAlgorithm::EcdhP256, p256_spki);
  ASSERT_TRUE(as_ecdsa.has_value() && as_ecdh.has_value());
  EXPECT_EQ(as_ecdsa->to_canonical_bytes(), as_ecdh->to_canonical_bytes());
  // The bytes are equal but the fingerprints differ, so a fingerprint cannot be taken over the
  // canonical bytes alone; one key used for both purposes has two identities.
  EXPECT_NE(as_ecdsa->fingerprint(), as_ecdh->fingerprint());
}

}  // namespace
}  // namespace tarnwell::crypto::material
