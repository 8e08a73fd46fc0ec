/*
 * Hands start-up to the crypto layer's initialiser and turns a false result into an Internal error
 * for the caller.
 */
#include "tarnwell/core/init.hpp"

#include "tarnwell/crypto/init.hpp"

namespace tarnwell::core {

std::expected<void, contracts::TarnwellError> initialise() {
  if (!crypto::initialise()) {
    return std::unexpected(
        contracts::TarnwellError::make(contracts::ErrorCode::Internal, "cryptographic library failed to initialise"));
  }
  return {};
}

}  // namespace tarnwell::core
