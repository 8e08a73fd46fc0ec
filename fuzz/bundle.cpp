// The signature bundle that `verify` reads: its claims, then the signature checked under
// a fixed key over a fixed payload, which only a bad-signature verdict may refuse.
#include "bundle.hpp"
#include "fuzz_support.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace cli = tarnwell::cli;
namespace contracts = tarnwell::contracts;
namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

namespace {

const crypto::sign::PublicSigningKey& fixed_key() {
  static const crypto::sign::PublicSigningKey key = [] {
    auto pair = crypto::sign::SigningKeypair::generate(crypto::KeyAlgorithm::Ed25519);
    TW_FUZZ_EXPECT(pair.has_value());
    return pair->public_key();
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto claims = cli::read_bundle(fuzz::bytes(data, size));
  if (!claims.has_value()) {
    TW_FUZZ_EXPECT(claims.error().code() == contracts::ErrorCode::SignatureInvalid);
    return 0;
  }
  const auto verified = fixed_key().verify(crypto::sign::SigningContext::File, fuzz::bytes(data, size), claims->signature);
  TW_FUZZ_EXPECT(!verified.has_value() && verified.error().kind() == crypto::CryptoError::Kind::BadSignature);
  return 0;
}
