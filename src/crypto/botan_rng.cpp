/*
 * Serves Botan's requests for random bytes by having `random_fill` fill the caller's buffer.
 */
#include "botan_rng.hpp"

#include <span>

#include "tarnwell/crypto/random.hpp"

namespace tarnwell::crypto {

void OsRng::randomize(std::uint8_t output[], std::size_t length) {
  keys::random_fill(std::span<std::uint8_t>(output, length));
}

}  // namespace tarnwell::crypto
