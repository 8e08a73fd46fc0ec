// SubjectPublicKeyInfo of a signing key (Ed25519, or P-256 with a compressed or
// uncompressed point), as `verify --pub-file` and stored public keys carry it: a key that
// reads writes back to a document that reads to the same key, and verifying a signature
// under it never fails in any way but a bad signature.
#include <array>

#include "der.hpp"
#include "fuzz_support.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  const auto key = crypto::sign::PublicSigningKey::from_spki_der(input);
  if (!key.has_value()) {
    return 0;
  }
  TW_FUZZ_EXPECT(size <= 8192);
  TW_FUZZ_EXPECT(crypto::der::decode_ed25519_spki(input).has_value() || crypto::der::decode_p256_spki(input).has_value());
  const auto der = key->to_spki_der();
  TW_FUZZ_EXPECT(der.has_value());
  const auto again = crypto::sign::PublicSigningKey::from_spki_der(*der);
  TW_FUZZ_EXPECT(again.has_value() && *again == *key);
  constexpr std::array<std::uint8_t, 64> k_signature{1};
  const auto verified = key->verify(crypto::sign::SigningContext::Message, input, k_signature);
  TW_FUZZ_EXPECT(!verified.has_value() && verified.error().kind() == crypto::CryptoError::Kind::BadSignature);
  return 0;
}
