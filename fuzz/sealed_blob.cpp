// The stored sealed blob {"v":1,"n":…,"ct":…}: read, opened under a fixed key, and what
// reads back is written back to the same blob.
#include <array>

#include "fuzz_support.hpp"
#include "tarnwell/crypto/aad.hpp"
#include "tarnwell/crypto/aead.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto blob = crypto::aead::sealed_from_bytes(fuzz::bytes(data, size));
  if (!blob.has_value()) {
    return 0;
  }
  const auto again = crypto::aead::sealed_from_bytes(crypto::aead::sealed_to_bytes(*blob));
  TW_FUZZ_EXPECT(again.has_value() && *again == *blob);

  constexpr std::array<std::uint8_t, 32> k_key_bytes{7};
  const crypto::Key32 key(k_key_bytes);
  const std::vector<std::uint8_t> aad = crypto::aad::context({{"fuzz", "sealed"}});
  const auto opened = crypto::aead::open(key, aad, *blob);
  // Nobody without the key can make a blob that opens, so only the checks can be reached.
  TW_FUZZ_EXPECT(!opened.has_value());
  return 0;
}
