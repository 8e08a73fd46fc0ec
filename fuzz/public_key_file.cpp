// The key file of `verify --pub-file` (PEM, one line of base64, or DER) as the key that
// verification uses; a fixed signature over the input never verifies and never fails in
// another way.
#include <array>

#include "fuzz_support.hpp"
#include "signing_key_file.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace cli = tarnwell::cli;
namespace contracts = tarnwell::contracts;
namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto der = cli::public_key_bytes(fuzz::bytes(data, size));
  if (!der.has_value()) {
    TW_FUZZ_EXPECT(der.error().code() == contracts::ErrorCode::ImportInvalid);
    return 0;
  }
  TW_FUZZ_EXPECT(der->size() <= size);
  const auto key = crypto::sign::PublicSigningKey::from_spki_der(*der);
  if (!key.has_value()) {
    return 0;
  }
  constexpr std::array<std::uint8_t, 64> k_signature{3};
  const auto verified = key->verify(crypto::sign::SigningContext::Message, fuzz::bytes(data, size), k_signature);
  TW_FUZZ_EXPECT(!verified.has_value() && verified.error().kind() == crypto::CryptoError::Kind::BadSignature);
  return 0;
}
