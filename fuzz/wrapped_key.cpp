// The stored wrapped key {"v":1,"alg":…,"sealed":{…},"created_at":…}: read, unwrapped under
// a fixed key-encryption key, and written back to the same record.
#include <array>

#include "fuzz_support.hpp"
#include "tarnwell/crypto/aad.hpp"
#include "tarnwell/crypto/key_wrap.hpp"

namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto wrapped = crypto::keys::wrapped_from_bytes(fuzz::bytes(data, size));
  if (!wrapped.has_value()) {
    return 0;
  }
  // The writer stops the program on a text member that is not UTF-8, so anything the
  // reader accepts must be fit to be written again.
  const auto again = crypto::keys::wrapped_from_bytes(crypto::keys::wrapped_to_bytes(*wrapped));
  TW_FUZZ_EXPECT(again.has_value() && *again == *wrapped);

  constexpr std::array<std::uint8_t, 32> k_kek_bytes{9};
  const crypto::Key32 kek(k_kek_bytes);
  const std::vector<std::uint8_t> aad = crypto::aad::context({{"fuzz", "wrapped"}});
  TW_FUZZ_EXPECT(!crypto::keys::unwrap_key(kek, *wrapped, aad).has_value());
  return 0;
}
