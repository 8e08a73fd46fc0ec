// PKCS#8 (version 1 or 2) of an Ed25519 key, as imports and material records carry it: a
// key that reads signs and verifies, and its own encoding reads back to the same key.
#include "der.hpp"
#include "fuzz_support.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  const bool structure = crypto::der::decode_ed25519_pkcs8(input).has_value();
  const auto pair = crypto::sign::SigningKeypair::from_pkcs8_der(crypto::KeyAlgorithm::Ed25519, input);
  TW_FUZZ_EXPECT(structure || !pair.has_value());
  if (!pair.has_value()) {
    return 0;
  }
  TW_FUZZ_EXPECT(pair->self_test().has_value());
  const auto der = pair->to_pkcs8_der();
  TW_FUZZ_EXPECT(der.has_value());
  const auto again = crypto::sign::SigningKeypair::from_pkcs8_der(crypto::KeyAlgorithm::Ed25519, crypto::as_span(*der));
  TW_FUZZ_EXPECT(again.has_value() && again->public_key() == pair->public_key());
  return 0;
}
