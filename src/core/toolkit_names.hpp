// The contracts and the toolkit each declare the algorithms and the signing contexts: the
// toolkit may not include the contracts' vocabulary, and the contracts know nothing of the
// toolkit. Both lists are in the same order, so the core converts by value; the asserts
// pin every member and both lengths, so that a member added to one list and not the other
// stops the build.
#pragma once

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::core {

namespace toolkit_names_check {

template <class Toolkit, class Contracts>
constexpr bool same_value(Toolkit toolkit, Contracts contracts) {
  return static_cast<int>(toolkit) == static_cast<int>(contracts);
}

}  // namespace toolkit_names_check

static_assert(contracts::k_algorithm_count == 4);
static_assert(toolkit_names_check::same_value(crypto::KeyAlgorithm::Ed25519, contracts::Algorithm::Ed25519));
static_assert(toolkit_names_check::same_value(crypto::KeyAlgorithm::EcdsaP256, contracts::Algorithm::EcdsaP256));
static_assert(toolkit_names_check::same_value(crypto::KeyAlgorithm::X25519, contracts::Algorithm::X25519));
static_assert(toolkit_names_check::same_value(crypto::KeyAlgorithm::EcdhP256, contracts::Algorithm::EcdhP256));

static_assert(contracts::k_signing_context_count == 13);
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::Message,
                                              contracts::SigningContext::Message));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::File, contracts::SigningContext::File));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::DeviceCertificate,
                                              contracts::SigningContext::DeviceCertificate));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::Policy,
                                              contracts::SigningContext::Policy));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::UpdateManifest,
                                              contracts::SigningContext::UpdateManifest));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::Webhook,
                                              contracts::SigningContext::Webhook));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::AuthenticationChallenge,
                                              contracts::SigningContext::AuthenticationChallenge));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::AuditCheckpoint,
                                              contracts::SigningContext::AuditCheckpoint));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::BackupManifest,
                                              contracts::SigningContext::BackupManifest));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::Revocation,
                                              contracts::SigningContext::Revocation));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::SshAuthentication,
                                              contracts::SigningContext::SshAuthentication));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::ApplicationSession,
                                              contracts::SigningContext::ApplicationSession));
static_assert(toolkit_names_check::same_value(crypto::sign::SigningContext::CodeArtifact,
                                              contracts::SigningContext::CodeArtifact));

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
