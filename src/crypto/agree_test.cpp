/*
 * Checks the agreement keys through their public interface: which algorithms and lengths are
 * refused and in what order, that X25519 derivation matches published vectors, and that keys
 * survive a trip through bytes. The round trip runs once per agreement algorithm, while the P-256
 * encoding cases compare against DER files read by read_vector(). Error cases compare the whole
 * CryptoError, message included, so rewording a message in the implementation breaks them.
 */
#include "tarnwell/crypto/agree.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

#include "sign_test_support.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::crypto::agree {
namespace {

using test_support::read_vector;
using test_support::unhex;

AgreementKeypair generated(KeyAlgorithm algorithm) {
  auto pair = AgreementKeypair::generate(algorithm);
  // ASSERT_TRUE cannot be used here, since it returns without a value and this function has to
  // return a pair.
  EXPECT_TRUE(pair.has_value());
  return std::move(*pair);
}

TEST(AgreementKeypair, RefusesSigningAlgorithms) {
  EXPECT_EQ(AgreementKeypair::generate(KeyAlgorithm::Ed25519).error(),
            CryptoError::unsupported("ed25519 is not a key-agreement algorithm"));
  // 32 bytes would suit an X25519 key, and the 91 below is the length of an uncompressed P-256
  // SPKI, so the refusal has to come from the algorithm and not from the size.
  EXPECT_EQ(AgreementKeypair::from_private_bytes(KeyAlgorithm::EcdsaP256, std::vector<std::uint8_t>(32)).error(),
            CryptoError::unsupported("ecdsa_p256 is not a key-agreement algorithm"));
  EXPECT_EQ(PublicAgreementKey::from_canonical_bytes(KeyAlgorithm::EcdsaP256, std::vector<std::uint8_t>(91)).error(),
            CryptoError::unsupported("ecdsa_p256 is not a key-agreement algorithm"));
}

TEST(PublicAgreementKey, ChecksTheSizeCapBeforeTheAlgorithmThenTheLength) {
  // 9000 is above the 8192-byte cap. Ed25519 is in the list to pin the order: were the algorithm
  // looked at first, it would be reported as unsupported.
  const std::vector<std::uint8_t> huge(9000);
  for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::X25519, KeyAlgorithm::EcdhP256}) {
    EXPECT_EQ(PublicAgreementKey::from_canonical_bytes(algorithm, huge).error(),
              CryptoError::invalid_format("public key exceeds size cap"));
  }
  EXPECT_TRUE(PublicAgreementKey::from_canonical_bytes(KeyAlgorithm::X25519, std::vector<std::uint8_t>(32)).has_value());
  // One byte to either side of the only accepted length.
  for (const std::size_t n : {31U, 33U}) {
    EXPECT_EQ(PublicAgreementKey::from_canonical_bytes(KeyAlgorithm::X25519, std::vector<std::uint8_t>(n)).error(),
              CryptoError::invalid_format("x25519 public key must be 32 bytes"));
  }
  EXPECT_EQ(AgreementKeypair::from_private_bytes(KeyAlgorithm::X25519, std::vector<std::uint8_t>(31)).error(),
            CryptoError::invalid_format("x25519 private key must be 32 bytes"));
}

TEST(AgreementKeypair, DerivesTheRfc7748PublicKeys) {
  const auto doc = nlohmann::json::parse(read_vector("rfc_vectors.json"))["x25519_rfc7748"];
  for (const std::string who : {"alice", "bob"}) {
    const auto secret = unhex(doc[who + "_private_key"].get<std::string>());
    const auto pair = AgreementKeypair::from_private_bytes(KeyAlgorithm::X25519, secret);
    ASSERT_TRUE(pair.has_value());
    // The pair is built from the private key alone, so a match shows that public_key() computes
    // the expected value.
    EXPECT_EQ(hash::hex(pair->public_key().key_bytes()), doc[who + "_public_key"].get<std::string>()) << who;
  }
}

TEST(AgreementKeypair, KeepsAnUnclampedX25519SecretAsGiven) {
  std::array<std::uint8_t, 32> unclamped{};
  unclamped.fill(0x5a);
  unclamped[0] |= 0x07;   // low three bits set
  unclamped[31] |= 0x80;  // top bit set
  std::array<std::uint8_t, 32> clamped = unclamped;
  // With these bytes the first goes from 0x5f to 0x58 and the last from 0xda to 0x5a. Setting 0x40
  // changes nothing here, as 0x5a already has that bit, but it completes the X25519 clamping rule.
  clamped[0] &= 0xf8;
  clamped[31] &= 0x7f;
  clamped[31] |= 0x40;

  const auto pair = AgreementKeypair::from_private_bytes(KeyAlgorithm::X25519, unclamped);
  const auto clamped_pair = AgreementKeypair::from_private_bytes(KeyAlgorithm::X25519, clamped);
  ASSERT_TRUE(pair.has_value() && clamped_pair.has_value());
  const auto exported = pair->to_private_bytes();
  ASSERT_TRUE(exported.has_value());
  // Fails if either import or export clamps the secret.
  EXPECT_TRUE(std::ranges::equal(*exported, unclamped));
  // The two secrets differ in their first and last bytes yet share a public key, because clamping
  // takes place inside the scalar multiplication.
  EXPECT_EQ(pair->public_key(), clamped_pair->public_key());
}

class AgreementRoundTrip : public ::testing::TestWithParam<KeyAlgorithm> {};

TEST_P(AgreementRoundTrip, PrivateAndCanonicalBytesRoundTrip) {
  const AgreementKeypair pair = generated(GetParam());
  EXPECT_EQ(pair.algorithm(), GetParam());
  const auto priv = pair.to_private_bytes();
  ASSERT_TRUE(priv.has_value());
  // Raw scalar for X25519, PKCS#8 for P-256. The exact length pins the encoding, since adding or
  // dropping an optional PKCS#8 field would change it.
  EXPECT_EQ(priv->size(), GetParam() == KeyAlgorithm::X25519 ? 32U : 138U);
  const auto back = AgreementKeypair::from_private_bytes(GetParam(), as_span(*priv));
  ASSERT_TRUE(back.has_value());
  // The restored pair is compared through its public key, which comes from the private key it
  // holds.
  EXPECT_EQ(back->public_key(), pair.public_key());

  const auto canonical = pair.public_key().to_canonical_bytes();
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->size(), GetParam() == KeyAlgorithm::X25519 ? 32U : 91U);
  const auto pub = PublicAgreementKey::from_canonical_bytes(GetParam(), *canonical);
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(*pub, pair.public_key());
  // Rebuilt from its two parts, which shows that the hash covers the canonical encoding. For P-256
  // that is the 91-byte SPKI, not the bare point the key stores.
  EXPECT_EQ(pub->fingerprint(), hash::fingerprint(algorithm_name(GetParam()), *canonical));
}

// GoogleTest allows only letters, digits and underscores in these generated names, so
// algorithm_name() has to keep to them for both values.
INSTANTIATE_TEST_SUITE_P(BothAlgorithms, AgreementRoundTrip,
                         ::testing::Values(KeyAlgorithm::X25519, KeyAlgorithm::EcdhP256),
                         [](const auto& param_info) { return std::string(algorithm_name(param_info.param)); });

TEST(PublicAgreementKey, WritesACompressedP256KeyBackUncompressed) {
  const auto pub = PublicAgreementKey::from_canonical_bytes(KeyAlgorithm::EcdhP256,
                                                            read_vector("der/p256_spki_compressed.der"));
  ASSERT_TRUE(pub.has_value());
  // The compressed form is not remembered: the key stores the full point, and encoding starts from
  // that.
  EXPECT_EQ(pub->to_canonical_bytes(), read_vector("der/p256_spki_uncompressed.der"));
}

TEST(PublicAgreementKey, RefusesAP256PointOffTheCurve) {
  auto spki = read_vector("der/p256_spki_uncompressed.der");
  // The last byte of the file belongs to y, so the DER around the point stays well formed and only
  // the check of the point itself can refuse it.
  spki.back() ^= 0x01;  // y no longer matches x
  EXPECT_EQ(PublicAgreementKey::from_canonical_bytes(KeyAlgorithm::EcdhP256, spki).error(),
            CryptoError::invalid_format("p256 spki parse (invalid point?)"));
  // An SPKI that is not for P-256 gets the same message, as every parse failure is folded into one
  // error.
  EXPECT_EQ(PublicAgreementKey::from_canonical_bytes(KeyAlgorithm::EcdhP256, read_vector("der/x25519_spki.der")).error(),
            CryptoError::invalid_format("p256 spki parse (invalid point?)"));
}

TEST(PublicAgreementKey, FingerprintNamesTheAgreementAlgorithmNotTheSigningOne) {
  // One PKCS#8 file is loaded both as a signing key and as an agreement key. The public encodings
  // match, so the fingerprints can differ only through the algorithm name hashed with them.
  const auto pair = sign::SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdsaP256, read_vector("der/p256_pkcs8.der"));
  const auto agreement = AgreementKeypair::from_private_bytes(KeyAlgorithm::EcdhP256, read_vector("der/p256_pkcs8.der"));
  ASSERT_TRUE(pair.has_value() && agreement.has_value());
  EXPECT_EQ(pair->public_key().to_spki_der(), agreement->public_key().to_canonical_bytes());
  EXPECT_NE(pair->public_key().fingerprint(), agreement->public_key().fingerprint());
}

}  // namespace
}  // namespace tarnwell::crypto::agree
