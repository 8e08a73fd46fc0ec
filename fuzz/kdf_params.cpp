// The stored KDF parameter record: read, range-checked as a derivation would, and written
// back to the same record. No derivation runs: its cost is bounded by the checks.
#include "fuzz_support.hpp"
#include "tarnwell/crypto/kdf.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto params = crypto::kdf::KdfParams::from_json(fuzz::text(data, size));
  if (!params.has_value()) {
    return 0;
  }
  const auto again = crypto::kdf::KdfParams::from_json(params->to_json());
  TW_FUZZ_EXPECT(again.has_value() && *again == *params);
  static_cast<void>(crypto::kdf::check(*params, crypto::kdf::k_min_salt_bytes));
  return 0;
}
