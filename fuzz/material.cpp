// The private material record {"v":1,"alg":…,"priv":…} that key records and packages
// seal: read, and what reads back is written to a record holding the same key.
#include "fuzz_support.hpp"
#include "tarnwell/crypto/material.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto material = crypto::material::KeyMaterial::from_bytes(fuzz::bytes(data, size));
  if (!material.has_value()) {
    return 0;
  }
  const auto record = material->to_bytes();
  TW_FUZZ_EXPECT(record.has_value());
  const auto again = crypto::material::KeyMaterial::from_bytes(crypto::as_span(*record));
  TW_FUZZ_EXPECT(again.has_value() && again->algorithm() == material->algorithm() &&
                 again->public_key() == material->public_key());
  return 0;
}
