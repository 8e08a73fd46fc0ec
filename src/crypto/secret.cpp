/*
 * Wipes memory through sodium_memzero, which the optimiser cannot drop, skipping null or empty
 * ranges.
 */
#include "tarnwell/crypto/secret.hpp"

#include <sodium.h>

namespace tarnwell::crypto {

void secure_zero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) {
    ::sodium_memzero(data, size);
  }
}

}  // namespace tarnwell::crypto
