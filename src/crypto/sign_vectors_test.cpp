// Published known answers for the signature primitives, over the raw messages of the
// vectors (no framing): RFC 8032, RFC 6979 A.2.5 and the Wycheproof verification sets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "p256.hpp"
#include "sign_ed25519.hpp"
#include "sign_test_support.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto {
namespace {

using test_support::read_vector;
using test_support::unhex;

// A file that cannot be opened or parsed throws, which googletest reports as a failure of the
// calling test.
nlohmann::json load(std::string_view relative) { return nlohmann::json::parse(read_vector(relative)); }

// at() throws when the field is missing, so a misspelt name cannot pass as an empty value.
std::string hex_field(const nlohmann::json& j, const char* name) { return j.at(name).get<std::string>(); }

TEST(Rfc8032, Ed25519Tests1To3DeriveSignAndVerify) {
  const auto cases = load("rfc_vectors.json").at("ed25519_rfc8032").at("cases");
  // Without a fixed count, an empty list would skip the loop and pass.
  ASSERT_EQ(cases.size(), 3U);
  for (const auto& c : cases) {
    SCOPED_TRACE(hex_field(c, "name"));
    const auto seed = unhex(hex_field(c, "secret_key_seed"));
    const auto message = unhex(hex_field(c, "message"));
    // The fixed-size span does not check its length, so the seed in the vector file must be 32
    // bytes.
    const auto key = ed25519::SecretKey::from_seed(std::span<const std::uint8_t, 32>(seed.data(), 32));
    const ed25519::PublicKey pub = key.public_key();
    EXPECT_EQ(hash::hex(pub), hex_field(c, "public_key"));
    // The first argument takes the bytes that go ahead of the message. It is empty here because
    // the published answers cover the bare message.
    const sign::Signature sig = key.sign({}, message);
    EXPECT_EQ(hash::hex(sig), hex_field(c, "signature"));
    EXPECT_TRUE(ed25519::verify(pub, {}, message, sig));
  }
}

TEST(Rfc6979, EcdsaP256Sha256SignaturesMatchTheVectorBytes) {
  const auto doc = load("rfc_vectors.json").at("ecdsa_p256_sha256_rfc6979");
  const auto x = unhex(hex_field(doc, "private_key_x"));
  const auto key = p256::PrivateKey::from_scalar(std::span<const std::uint8_t, 32>(x.data(), 32));
  ASSERT_TRUE(key.has_value());
  // 04 marks an uncompressed point, followed by x and y at 32 bytes each.
  EXPECT_EQ(hash::hex(key->public_point()), "04" + hex_field(doc, "public_key_ux") + hex_field(doc, "public_key_uy"));
  for (const auto& s : doc.at("signatures")) {
    SCOPED_TRACE(hex_field(s, "message_ascii"));
    const auto message = unhex(hex_field(s, "message"));
    // Equal bytes prove the nonce: r is the x of k·G, and s is left as computed (the
    // "sample" s lies in the upper half).
    const p256::Signature sig = key->sign({}, message);
    EXPECT_EQ(hash::hex(sig), hex_field(s, "r") + hex_field(s, "s"));
    EXPECT_TRUE(p256::verify(key->public_point(), {}, message, sig));
  }
}

// Imports the group's key through the public SubjectPublicKeyInfo reader, then verifies
// each raw message with the primitive the framed verification uses. A key the reader
// refuses counts as a refusal of all its signatures.
struct WycheproofCounts {
  // Counts only valid cases that were accepted, so a wrong refusal lowers it as well as failing
  // its own check.
  int valid_ok = 0;
  int invalid_refused = 0;
  // Cases whose result is neither "valid" nor "invalid". They are verified but not judged, so
  // callers expect zero here.
  int other = 0;
};

// verify_raw receives the imported key, the message and the signature, and returns whether the
// primitive accepted them. It is called only for keys that were imported.
template <class Verify>
WycheproofCounts run_wycheproof(std::string_view file, KeyAlgorithm algorithm, Verify&& verify_raw) {
  WycheproofCounts counts;
  const nlohmann::json doc = load(file);
  for (const auto& group : doc.at("testGroups")) {
    const auto der = unhex(hex_field(group, "publicKeyDer"));
    const auto key = sign::PublicSigningKey::from_spki_der(der);
    if (key) {
      EXPECT_EQ(key->algorithm(), algorithm);
    }
    for (const auto& t : group.at("tests")) {
      const std::string result = hex_field(t, "result");
      // A refused key stops the evaluation here and counts as not accepted, so a valid case under
      // such a key still fails the test.
      const bool accepted = key && verify_raw(*key, unhex(hex_field(t, "msg")), unhex(hex_field(t, "sig")));
      if (result == "valid") {
        EXPECT_TRUE(accepted) << "tcId " << t.at("tcId") << ": " << hex_field(t, "comment");
        counts.valid_ok += accepted ? 1 : 0;
      } else if (result == "invalid") {
        EXPECT_FALSE(accepted) << "tcId " << t.at("tcId") << ": " << hex_field(t, "comment");
        counts.invalid_refused += accepted ? 0 : 1;
      } else {
        ++counts.other;
      }
    }
  }
  return counts;
}

TEST(Wycheproof, Ed25519ValidCasesVerifyAndInvalidOnesAreRefused) {
  const auto counts = run_wycheproof("wycheproof/ed25519_test.json", KeyAlgorithm::Ed25519,
                                     [](const sign::PublicSigningKey& key, const auto& msg, const auto& sig) {
                                       ed25519::PublicKey pub{};
                                       // The key is copied into the fixed-size array the primitive
                                       // takes, so key_bytes() must not be longer than that array.
                                       std::ranges::copy(key.key_bytes(), pub.begin());
                                       return ed25519::verify(pub, {}, msg, sig);
                                     });
  // Exact totals catch cases that were dropped or never run: 88 + 62 accounts for 150 cases.
  EXPECT_EQ(counts.valid_ok, 88);
  EXPECT_EQ(counts.invalid_refused, 62);
  EXPECT_EQ(counts.other, 0);
}

// The P1363 form is r and s side by side at 32 bytes each, the layout the primitive takes, so no
// DER signature parsing is involved.
TEST(Wycheproof, EcdsaP256P1363ValidCasesVerifyAndInvalidOnesAreRefused) {
  const auto counts = run_wycheproof("wycheproof/ecdsa_secp256r1_sha256_p1363_test.json", KeyAlgorithm::EcdsaP256,
                                     [](const sign::PublicSigningKey& key, const auto& msg, const auto& sig) {
                                       p256::Point point{};
                                       std::ranges::copy(key.key_bytes(), point.begin());
                                       return p256::verify(point, {}, msg, sig);
                                     });
  // 169 + 83 accounts for 252 cases. Update these numbers together with the vector file.
  EXPECT_EQ(counts.valid_ok, 169);
  EXPECT_EQ(counts.invalid_refused, 83);
  EXPECT_EQ(counts.other, 0);
}

}  // namespace
}  // namespace tarnwell::crypto
