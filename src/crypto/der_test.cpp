// The key documents byte for byte: OpenSSL's samples must read, our writers must give the
// same bytes back, and the variants a reader may meet are accepted or refused by rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sign_test_support.hpp"
#include "tarnwell/crypto/agree.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/pem.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto::sign {
namespace {

using test_support::concat;
using test_support::read_vector;
using test_support::tlv;
using test_support::unhex;

// The refusal tests compare against these whole error values. Each reader gives a single error
// whatever the fault, so a wrong length, a wrong OID and a trailing byte all look the same to its
// caller.
const CryptoError k_ed_parse = CryptoError::invalid_format("ed25519 pkcs8 parse");
const CryptoError k_p256_parse = CryptoError::invalid_format("p256 pkcs8 parse");
const CryptoError k_not_signing_spki =
    CryptoError::invalid_format("not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)");

// Loads the manifest afresh for each test. Its "keys" object holds the expected public keys in
// hex, and at() throws on a missing entry, so a misspelt name fails the test instead of comparing
// with an empty string.
class DerSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = nlohmann::json::parse(read_vector("der/manifest.json")).at("keys");
  }
  std::string key_hex(const char* key, const char* field) const { return keys_.at(key).at(field).get<std::string>(); }
  nlohmann::json keys_;
};

// Both versions must come back as the v2 bytes, so this is no plain round trip for v1: the writer
// adds the public key, which a v1 document does not carry and which has to be derived from the
// seed.
TEST_F(DerSamples, Ed25519Pkcs8V1AndV2ReadAndWeWriteTheV2Bytes) {
  for (const char* file : {"der/ed25519_pkcs8_v1.der", "der/ed25519_pkcs8_v2.der"}) {
    SCOPED_TRACE(file);
    const auto pair = SigningKeypair::from_pkcs8_der(KeyAlgorithm::Ed25519, read_vector(file));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(hash::hex(pair->public_key().key_bytes()), key_hex("ed25519", "public_key"));
    const auto der = pair->to_pkcs8_der();
    ASSERT_TRUE(der.has_value());
    // Compares element by element, so the key document and the file bytes need not be held in the
    // same container type.
    EXPECT_TRUE(std::ranges::equal(*der, read_vector("der/ed25519_pkcs8_v2.der")));
  }
}

TEST_F(DerSamples, P256Pkcs8ReadsAndWeWriteTheSameBytes) {
  const auto file = read_vector("der/p256_pkcs8.der");
  const auto pair = SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdsaP256, file);
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(hash::hex(pair->public_key().key_bytes()), key_hex("p256", "public_uncompressed"));
  const auto der = pair->to_pkcs8_der();
  ASSERT_TRUE(der.has_value());
  EXPECT_TRUE(std::ranges::equal(*der, file));
}

// The compressed P-256 document must be written back uncompressed. The fingerprint is taken over
// that canonical form, so one key has one fingerprint whichever form it was read from.
TEST_F(DerSamples, SpkiDocumentsReadAndWriteBackCanonically) {
  for (const auto& [file, canonical] : std::vector<std::pair<std::string, std::string>>{
           {"der/ed25519_spki.der", "der/ed25519_spki.der"},
           {"der/p256_spki_uncompressed.der", "der/p256_spki_uncompressed.der"},
           {"der/p256_spki_compressed.der", "der/p256_spki_uncompressed.der"},
       }) {
    SCOPED_TRACE(file);
    const auto pub = PublicSigningKey::from_spki_der(read_vector(file));
    ASSERT_TRUE(pub.has_value());
    const auto expected = read_vector(canonical);
    EXPECT_EQ(pub->to_spki_der(), expected);
    EXPECT_EQ(pub->fingerprint(), hash::fingerprint(algorithm_name(pub->algorithm()), expected));
  }
}

// These documents are well-formed but meant for another reader. Each must be refused with the
// reader's own parse error, not read as a key of the wrong kind.
TEST_F(DerSamples, RefusesSec1AndX25519Documents) {
  const auto sec1_text = read_vector("der/p256_sec1.pem");
  const auto sec1 = pem::decode(std::string(sec1_text.begin(), sec1_text.end()));
  ASSERT_TRUE(sec1.has_value());
  // SEC1 holds a bare ECPrivateKey without the PKCS#8 wrapper that names the algorithm. The
  // signing reader and the agreement reader below must both refuse it, with the same error.
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdsaP256, as_span(sec1->der)).error(), k_p256_parse);
  EXPECT_EQ(agree::AgreementKeypair::from_private_bytes(KeyAlgorithm::EcdhP256, as_span(sec1->der)).error(),
            k_p256_parse);

  const auto x25519 = read_vector("der/x25519_pkcs8.der");
  // X25519 and Ed25519 keys are both 32 bytes in the same PKCS#8 layout, so only the algorithm OID
  // tells these documents apart.
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::Ed25519, x25519).error(), k_ed_parse);
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdsaP256, x25519).error(), k_p256_parse);
  EXPECT_EQ(PublicSigningKey::from_spki_der(read_vector("der/x25519_spki.der")).error(), k_not_signing_spki);

  // Each reader refuses the other algorithm's document.
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::Ed25519, read_vector("der/p256_pkcs8.der")).error(),
            k_ed_parse);
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdsaP256, read_vector("der/ed25519_pkcs8_v2.der")).error(),
            k_p256_parse);
}

// ---- Hand-built variants around the samples' key ----

const auto k_oid_ed25519 = unhex("06032b6570");
// The constants here are complete DER elements, tag and length included, and go into seq
// unchanged. In this one 06 is the OID tag, 07 the length, and the rest is id-ecPublicKey,
// 1.2.840.10045.2.1.
const auto k_oid_ec = unhex("06072a8648ce3d0201");
const auto k_oid_p256 = unhex("06082a8648ce3d030107");
const auto k_oid_p384 = unhex("06052b81040022");
// INTEGER 0 and 1 as whole elements. They serve both as the outer PKCS#8 version and as the
// version inside ECPrivateKey, where the accepted value is 1.
const auto k_int0 = unhex("020100");
const auto k_int1 = unhex("020101");

// The parts are only views. Vectors built inside the call's braces live until the full expression
// ends, which is long enough for the bytes to be joined.
std::vector<std::uint8_t> seq(std::initializer_list<std::span<const std::uint8_t>> parts) {
  return tlv(0x30, concat(parts));
}
std::vector<std::uint8_t> octets(std::span<const std::uint8_t> b) { return tlv(0x04, b); }
// A BIT STRING starts with the count of unused bits in its last byte, 0 for whole bytes. A 32-byte
// key therefore has 33 content bytes and begins 03 21 00.
std::vector<std::uint8_t> bits(std::span<const std::uint8_t> b) {
  return tlv(0x03, concat({std::vector<std::uint8_t>{0}, b}));
}

struct Variant {
  std::string name;
  std::vector<std::uint8_t> der;
  bool accepted;
};

// Most rows depart from the plain v1 or v2 layout in one respect, so a wrong verdict points at one
// rule. Accepted rows must also yield the samples' public key, and refused rows the one parse
// error.
TEST(Ed25519Pkcs8Variants, AcceptOrRefuseByRule) {
  const auto seed = unhex("da1e765c09f7016ece9ef296b15720955cc346cde3324544d3269ae6be271eae");
  const auto pub = unhex("5f95e74f3e9a45347b28867a31f9469b14d31917fcb979fc1571f8634e0e61d1");
  auto other_pub = pub;
  // Changes the last byte from d1 to d0. Length and DER encoding stay right, so the refusal has to
  // come from the key's value, which no longer belongs to the seed.
  other_pub[31] ^= 0x01;
  const auto alg = seq({k_oid_ed25519});
  // The seed sits in an OCTET STRING within another: 04 22 04 20 and then the 32 bytes. The row
  // "seed not wrapped twice" leaves out the inner one.
  const auto priv = octets(octets(seed));
  // With IMPLICIT tagging 81 replaces the BIT STRING tag 03, but the unused-bits byte stays: 81 21
  // 00 and then the key. The EXPLICIT row wraps a whole BIT STRING in a1 instead and is refused.
  const auto implicit_pub = tlv(0x81, concat({std::vector<std::uint8_t>{0}, pub}));
  const auto attributes = tlv(0xa0, tlv(0x30, concat({unhex("0603550403"), tlv(0x31, tlv(0x0c, unhex("41")))})));
  const std::vector<std::uint8_t> trailing{0x00};

  // Version and public key are tied one way: version 1 may omit the key, but version 0 may not
  // carry one. Attributes [0] must come before the public key [1], and the Ed25519 algorithm takes
  // no parameters, not even NULL.
  const std::vector<Variant> table = {
      {"v1", seq({k_int0, alg, priv}), true},
      {"v2", seq({k_int1, alg, priv, implicit_pub}), true},
      {"v2 without public key", seq({k_int1, alg, priv}), true},
      {"v1 with attributes", seq({k_int0, alg, priv, attributes}), true},
      {"v2 with attributes", seq({k_int1, alg, priv, attributes, implicit_pub}), true},
      {"v2 other public key", seq({k_int1, alg, priv, tlv(0x81, concat({std::vector<std::uint8_t>{0}, other_pub}))}),
       false},
      {"v1 carrying a public key", seq({k_int0, alg, priv, implicit_pub}), false},
      {"public key before attributes", seq({k_int1, alg, priv, implicit_pub, attributes}), false},
      {"public key [1] EXPLICIT", seq({k_int1, alg, priv, tlv(0xa1, bits(pub))}), false},
      {"version 2", seq({unhex("020102"), alg, priv}), false},
      {"NULL parameters", seq({k_int0, seq({k_oid_ed25519, unhex("0500")}), priv}), false},
      {"X25519 algorithm", seq({k_int0, seq({unhex("06032b656e")}), priv}), false},
      {"31-byte seed", seq({k_int0, alg, octets(octets(std::span(seed).first(31)))}), false},
      {"seed not wrapped twice", seq({k_int0, alg, octets(seed)}), false},
      {"trailing byte", concat({seq({k_int0, alg, priv}), trailing}), false},
      {"empty", {}, false},
  };
  for (const auto& v : table) {
    const auto pair = SigningKeypair::from_pkcs8_der(KeyAlgorithm::Ed25519, v.der);
    EXPECT_EQ(pair.has_value(), v.accepted) << v.name;
    if (pair) {
      EXPECT_EQ(hash::hex(pair->public_key().key_bytes()), hash::hex(pub)) << v.name;
    } else {
      EXPECT_EQ(pair.error(), k_ed_parse) << v.name;
    }
  }
}

TEST(P256Pkcs8Variants, AcceptOrRefuseByRule) {
  const auto d = unhex("5a387a08c7d2138895307d62a3ecd49d7dcfbcac70063af8478d46b35bece658");
  const auto point = unhex(
      "043c3551afe642e2eb39c409e93f61fe3a9b29c32ba9d03f0b0a68a3a8f1b3fa308755644a9a6e7c2ddff37099fd339af7a6f72c267b098"
      "4a57c741704e872012c");
  // The same point by its x alone. Its y ends in 2c and is even, hence the prefix 02.
  const auto compressed = unhex("023c3551afe642e2eb39c409e93f61fe3a9b29c32ba9d03f0b0a68a3a8f1b3fa30");
  // The RFC 6979 A.2.5 key: a valid point that is not d·G for the samples' d.
  const auto foreign = unhex(
      "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9"
      "f5177a3c294d4462299");
  // The order of the group. Valid scalars run from 1 to n - 1, so zero and n are the nearest
  // values to be refused on either side.
  const auto n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  const std::vector<std::uint8_t> zero(32, 0);

  const auto alg = seq({k_oid_ec, k_oid_p256});
  // Here [1] is EXPLICIT, unlike in the Ed25519 document: a1 44 wraps the complete BIT STRING 03
  // 42 00 and the 65-byte point.
  const auto pub = tlv(0xa1, bits(point));
  const auto params = tlv(0xa0, k_oid_p256);
  // Builds PKCS#8 around an ECPrivateKey with the given scalar. The tail elements are appended in
  // the caller's order, unchecked, which lets the table build misordered or contradictory
  // documents.
  auto doc = [&](std::span<const std::uint8_t> scalar, std::initializer_list<std::span<const std::uint8_t>> tail) {
    std::vector<std::uint8_t> inner = concat({k_int1, octets(scalar)});
    for (auto t : tail) inner.insert(inner.end(), t.begin(), t.end());
    return seq({k_int0, alg, octets(tlv(0x30, inner))});
  };

  // The inner parameters and the public point are optional, but when present they must agree with
  // the outer curve and with the scalar. The off-curve row raises the last byte of y from 2c to
  // 2d.
  const std::vector<Variant> table = {
      {"as written", doc(d, {pub}), true},
      {"with inner parameters (150 bytes)", doc(d, {params, pub}), true},
      {"without public point", doc(d, {}), true},
      {"compressed public point", doc(d, {tlv(0xa1, bits(compressed))}), true},
      {"inner parameters naming P-384", doc(d, {tlv(0xa0, k_oid_p384), pub}), false},
      {"public point of another key", doc(d, {tlv(0xa1, bits(foreign))}), false},
      {"public point off the curve", doc(d, {tlv(0xa1, bits(concat({std::span(point).first(64), unhex("2d")})))}),
       false},
      {"parameters after the public point", doc(d, {pub, params}), false},
      {"scalar zero", doc(zero, {}), false},
      {"scalar n", doc(n, {}), false},
      {"31-byte scalar", doc(std::span(d).first(31), {}), false},
      {"outer curve P-384", seq({k_int0, seq({k_oid_ec, k_oid_p384}), octets(tlv(0x30, concat({k_int1, octets(d)})))}),
       false},
      {"outer curve missing", seq({k_int0, seq({k_oid_ec}), octets(tlv(0x30, concat({k_int1, octets(d)})))}), false},
      {"ECPrivateKey version 0", seq({k_int0, alg, octets(tlv(0x30, concat({k_int0, octets(d)})))}), false},
      {"trailing byte", concat({doc(d, {pub}), std::vector<std::uint8_t>{0}}), false},
  };
  for (const auto& v : table) {
    const auto pair = SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdsaP256, v.der);
    EXPECT_EQ(pair.has_value(), v.accepted) << v.name;
    if (pair) {
      // Compares with the uncompressed point for each accepted row, so the key must come out the
      // same when the document gives the point compressed or not at all.
      EXPECT_EQ(hash::hex(pair->public_key().key_bytes()), hash::hex(point)) << v.name;
    } else {
      EXPECT_EQ(pair.error(), k_p256_parse) << v.name;
    }
  }
  // The inner sequence holds 3 + 34 + 12 + 70 = 119 bytes, 123 with its two headers. With the
  // version (3) and algorithm (21) that makes 147, which needs the three-byte header 30 81 93: 150
  // in all.
  EXPECT_EQ(doc(d, {params, pub}).size(), 150U);
}

TEST(SpkiVariants, AcceptOrRefuseByRule) {
  const auto ed = unhex("5f95e74f3e9a45347b28867a31f9469b14d31917fcb979fc1571f8634e0e61d1");
  const auto point = unhex(
      "043c3551afe642e2eb39c409e93f61fe3a9b29c32ba9d03f0b0a68a3a8f1b3fa308755644a9a6e7c2ddff37099fd339af7a6f72c267b098"
      "4a57c741704e872012c");
  auto hybrid = point;
  // The prefix agrees with the parity of y, so the hybrid form itself is the only ground for
  // refusal.
  hybrid[0] = 0x06;  // SEC1 hybrid form, y even
  // The prefix 03 picks the other root for the same x. That is a valid point but a different key
  // from `point`, so the row must be accepted.
  auto odd_compressed = unhex("033c3551afe642e2eb39c409e93f61fe3a9b29c32ba9d03f0b0a68a3a8f1b3fa30");
  const auto ec_alg = seq({k_oid_ec, k_oid_p256});

  // The identity row is the single byte 00, SEC1's encoding of the point at infinity, which is no
  // usable key. The unused-bits row claims one unused bit in an otherwise correct key.
  const std::vector<Variant> table = {
      {"ed25519", seq({seq({k_oid_ed25519}), bits(ed)}), true},
      {"p256 uncompressed", seq({ec_alg, bits(point)}), true},
      {"p256 compressed, other y", seq({ec_alg, bits(odd_compressed)}), true},
      {"ed25519 with NULL parameters", seq({seq({k_oid_ed25519, unhex("0500")}), bits(ed)}), false},
      {"ed25519 31 bytes", seq({seq({k_oid_ed25519}), bits(std::span(ed).first(31))}), false},
      {"unused bits in the BIT STRING", seq({seq({k_oid_ed25519}), tlv(0x03, concat({unhex("01"), ed}))}), false},
      {"p256 hybrid point", seq({ec_alg, bits(hybrid)}), false},
      {"p256 identity", seq({ec_alg, bits(unhex("00"))}), false},
      {"p256 on P-384", seq({seq({k_oid_ec, k_oid_p384}), bits(point)}), false},
      {"p256 without curve", seq({seq({k_oid_ec}), bits(point)}), false},
      {"trailing byte", concat({seq({seq({k_oid_ed25519}), bits(ed)}), std::vector<std::uint8_t>{0}}), false},
  };
  for (const auto& v : table) {
    const auto pub = PublicSigningKey::from_spki_der(v.der);
    EXPECT_EQ(pub.has_value(), v.accepted) << v.name;
    // Only the verdict and the error are checked here, since the accepted rows hold three
    // different keys. DerSamples covers the values read from SPKI.
    if (!pub) {
      EXPECT_EQ(pub.error(), k_not_signing_spki) << v.name;
    }
  }
}

}  // namespace
}  // namespace tarnwell::crypto::sign
