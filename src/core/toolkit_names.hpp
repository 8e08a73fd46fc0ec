// The contracts and the toolkit each keep their own copy of the algorithm and signing
// context enumerations (neither may see the other); both number them as they are stored,
// so the core converts by value and the asserts keep the two in step.
#pragma once

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::core {

static_assert(static_cast<int>(crypto::KeyAlgorithm::Ed25519) == static_cast<int>(contracts::Algorithm::Ed25519));
static_assert(static_cast<int>(crypto::KeyAlgorithm::EcdsaP256) == static_cast<int>(contracts::Algorithm::EcdsaP256));
static_assert(static_cast<int>(crypto::KeyAlgorithm::X25519) == static_cast<int>(contracts::Algorithm::X25519));
static_assert(static_cast<int>(crypto::KeyAlgorithm::EcdhP256) == static_cast<int>(contracts::Algorithm::EcdhP256));
static_assert(static_cast<int>(crypto::sign::SigningContext::CodeArtifact) ==
              static_cast<int>(contracts::SigningContext::CodeArtifact));
static_assert(static_cast<int>(crypto::sign::SigningContext::AuditCheckpoint) ==
              static_cast<int>(contracts::SigningContext::AuditCheckpoint));
static_assert(static_cast<int>(crypto::sign::SigningContext::Revocation) ==
              static_cast<int>(contracts::SigningContext::Revocation));

[[nodiscard]] inline crypto::KeyAlgorithm to_toolkit(contracts::Algorithm algorithm) {
  return static_cast<crypto::KeyAlgorithm>(algorithm);
}
[[nodiscard]] inline contracts::Algorithm from_toolkit(crypto::KeyAlgorithm algorithm) {
  return static_cast<contracts::Algorithm>(algorithm);
}
[[nodiscard]] inline crypto::sign::SigningContext to_toolkit(contracts::SigningContext context) {
  return static_cast<crypto::sign::SigningContext>(context);
}

}  // namespace tarnwell::core
