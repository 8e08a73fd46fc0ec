// The public bytes of an agreement key, as records and imports carry them: the first input
// byte picks X25519 (32 raw bytes) or ECDH P-256 (SubjectPublicKeyInfo); a key that reads
// writes back to bytes that read to the same key.
#include "fuzz_support.hpp"
#include "tarnwell/crypto/agree.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const crypto::KeyAlgorithm algorithm = (data[0] & 1) == 0 ? crypto::KeyAlgorithm::X25519 : crypto::KeyAlgorithm::EcdhP256;
  const auto key = crypto::agree::PublicAgreementKey::from_canonical_bytes(algorithm, fuzz::bytes(data + 1, size - 1));
  if (!key.has_value()) {
    return 0;
  }
  TW_FUZZ_EXPECT(key->algorithm() == algorithm);
  const auto canonical = key->to_canonical_bytes();
  TW_FUZZ_EXPECT(canonical.has_value());
  const auto again = crypto::agree::PublicAgreementKey::from_canonical_bytes(algorithm, *canonical);
  TW_FUZZ_EXPECT(again.has_value() && *again == *key);
  TW_FUZZ_EXPECT(key->fingerprint().has_value());
  return 0;
}
