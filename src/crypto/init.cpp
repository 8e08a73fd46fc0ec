/*
 * Initialises libsodium; a repeated call returns 1 and still counts as success.
 */
#include "tarnwell/crypto/init.hpp"

#include <sodium.h>

namespace tarnwell::crypto {

bool initialise() { return ::sodium_init() >= 0; }

}  // namespace tarnwell::crypto
