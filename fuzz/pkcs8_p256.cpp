// PKCS#8 of a P-256 key, read both as an ECDSA signing key and as an ECDH agreement key
// (one reader, two doors): both accept the same documents and find the same public key,
// which signs and verifies, and whose own encoding reads back to it.
#include "der.hpp"
#include "fuzz_support.hpp"
#include "tarnwell/crypto/agree.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  const bool structure = crypto::der::decode_p256_pkcs8(input).has_value();
  const auto signing = crypto::sign::SigningKeypair::from_pkcs8_der(crypto::KeyAlgorithm::EcdsaP256, input);
  const auto agreement = crypto::agree::AgreementKeypair::from_private_bytes(crypto::KeyAlgorithm::EcdhP256, input);
  TW_FUZZ_EXPECT(signing.has_value() == agreement.has_value());
  TW_FUZZ_EXPECT(structure || !signing.has_value());
  if (!signing.has_value()) {
    return 0;
  }
  TW_FUZZ_EXPECT(signing->public_key().key_bytes().size() == agreement->public_key().key_bytes().size());
  TW_FUZZ_EXPECT(std::ranges::equal(signing->public_key().key_bytes(), agreement->public_key().key_bytes()));
  TW_FUZZ_EXPECT(signing->self_test().has_value());
  const auto der = signing->to_pkcs8_der();
  TW_FUZZ_EXPECT(der.has_value());
  const auto again =
      crypto::sign::SigningKeypair::from_pkcs8_der(crypto::KeyAlgorithm::EcdsaP256, crypto::as_span(*der));
  TW_FUZZ_EXPECT(again.has_value() && again->public_key() == signing->public_key());
  return 0;
}
