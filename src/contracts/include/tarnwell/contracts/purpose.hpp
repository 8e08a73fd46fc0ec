// Key purposes and signing contexts. A purpose decides which algorithms a key may use and
// under which contexts it may ever sign; the context takes part in the signed bytes, so a
// signature made under one context never verifies under another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::contracts {

// Stored by name in usage policies and signature bundles and by value in one byte: never
// renumber, reorder or rename a member.
enum class SigningContext : std::uint8_t {
  Message,                  // "message"
  File,                     // "file"
  DeviceCertificate,        // "device_certificate"
  Policy,                   // "policy"
  UpdateManifest,           // "update_manifest"
  Webhook,                  // "webhook"
  AuthenticationChallenge,  // "authentication_challenge"
  AuditCheckpoint,          // "audit_checkpoint"
  BackupManifest,           // "backup_manifest"
  Revocation,               // "revocation"
  SshAuthentication,        // "ssh_authentication"
  ApplicationSession,       // "application_session"
  CodeArtifact,             // "code_artifact"
};
inline constexpr std::size_t k_signing_context_count = 13;

// Stored by name in key records and by value in one byte: never renumber, reorder or
// rename a member.
enum class KeyPurpose : std::uint8_t {
  IdentitySigning,            // "identity_signing"
  DeviceSigning,              // "device_signing"
  MessageSigning,             // "message_signing"
  FileSigning,                // "file_signing"
  PolicySigning,              // "policy_signing"
  UpdateSigning,              // "update_signing"
  Authentication,             // "authentication"
  KeyAgreement,               // "key_agreement"
  EnvelopeEncryption,         // "envelope_encryption"
  Backup,                     // "backup"
  Recovery,                   // "recovery"
  Sync,                       // "sync"
  SshAuthentication,          // "ssh_authentication"
  OpenpgpSigning,             // "openpgp_signing"
  OpenpgpEncryption,          // "openpgp_encryption"
  X509ClientAuth,             // "x509_client_auth"
  TlsServerIdentity,          // "tls_server_identity"
  CodeSigning,                // "code_signing"
  PasskeyAuthentication,      // "passkey_authentication"
  WebhookSigning,             // "webhook_signing"
  ApplicationSessionSigning,  // "application_session_signing"
};
inline constexpr std::size_t k_key_purpose_count = 21;

// What kind of key a purpose calls for. Planned purposes accept no algorithm in this
// build, so no key of such a purpose can be generated or imported.
enum class PurposeClass : std::uint8_t { Signing, Agreement, Planned };

[[nodiscard]] std::span<const SigningContext, k_signing_context_count> all_signing_contexts();
[[nodiscard]] std::string_view to_wire(SigningContext context);
// The member named exactly `name` (case-sensitive, no trimming), or nothing.
[[nodiscard]] std::optional<SigningContext> parse_signing_context(std::string_view name);

[[nodiscard]] std::span<const KeyPurpose, k_key_purpose_count> all_key_purposes();
[[nodiscard]] std::string_view to_wire(KeyPurpose purpose);
// The member named exactly `name` (case-sensitive, no trimming), or nothing.
[[nodiscard]] std::optional<KeyPurpose> parse_key_purpose(std::string_view name);

[[nodiscard]] PurposeClass purpose_class(KeyPurpose purpose);
// Signing purposes accept ed25519 and ecdsa_p256, agreement purposes x25519 and ecdh_p256,
// planned purposes nothing.
[[nodiscard]] std::span<const Algorithm> accepted_algorithms(KeyPurpose purpose);
[[nodiscard]] bool accepts_algorithm(KeyPurpose purpose, Algorithm algorithm);
// ed25519 for signing purposes, x25519 for agreement purposes, nothing for planned ones.
[[nodiscard]] std::optional<Algorithm> default_algorithm(KeyPurpose purpose);
// The contexts a key of this purpose may ever sign under, in their fixed order; empty for
// most agreement and planned purposes. This is also the list of the purpose's default
// usage policy.
[[nodiscard]] std::span<const SigningContext> allowed_contexts(KeyPurpose purpose);
// The purpose gate of signing: whether `context` is among the purpose's allowed contexts.
[[nodiscard]] bool permits_context(KeyPurpose purpose, SigningContext context);
// The contexts under which only the vault itself signs (its checkpoint and revocation
// statements): a caller's file signed there would be a forged statement waiting to happen.
[[nodiscard]] bool reserved_for_vault(SigningContext context);
// ContextNotPermitted saying the context is reserved, for a context reserved_for_vault.
[[nodiscard]] TarnwellError reserved_context_error(SigningContext context);

}  // namespace tarnwell::contracts
