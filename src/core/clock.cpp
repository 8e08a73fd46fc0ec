/*
 * Passes on the crypto layer's clock, so both share one time source.
 */
#include "tarnwell/core/clock.hpp"

#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::core {

std::int64_t now_unix() { return crypto::hash::now_unix(); }

}  // namespace tarnwell::core
