/*
 * Holds the fixed tables that say what each key purpose is called, which contexts it may sign and
 * which algorithms it takes, and answers questions about them. A purpose maps to a class in one
 * table, and the class maps to algorithms in another, so algorithm rules are set per class rather
 * than per purpose. The tables are compile-time constants, and the lists handed out are views into
 * them. Names are looked up in both directions from the same rows.
 */
#include "tarnwell/contracts/purpose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "wire_table.hpp"

namespace tarnwell::contracts {
namespace {

struct ContextRow {
  SigningContext member;
  std::string_view name;
};

constexpr std::array<ContextRow, k_signing_context_count> k_context_table{{
    {SigningContext::Message, "message"},
    {SigningContext::File, "file"},
    {SigningContext::DeviceCertificate, "device_certificate"},
    {SigningContext::Policy, "policy"},
    {SigningContext::UpdateManifest, "update_manifest"},
    {SigningContext::Webhook, "webhook"},
    {SigningContext::AuthenticationChallenge, "authentication_challenge"},
    {SigningContext::AuditCheckpoint, "audit_checkpoint"},
    {SigningContext::BackupManifest, "backup_manifest"},
    {SigningContext::Revocation, "revocation"},
    {SigningContext::SshAuthentication, "ssh_authentication"},
    {SigningContext::ApplicationSession, "application_session"},
    {SigningContext::CodeArtifact, "code_artifact"},
}};
// Checked while compiling, so a table that fails the order check does not build.
static_assert(wire::in_stored_order(k_context_table));
constexpr auto k_contexts = wire::members(k_context_table);

struct ClassRow {
  PurposeClass member;
  std::array<Algorithm, 2> algorithms;
  // Number of leading entries of algorithms that are in use; the rest of the array is filler and
  // must not be read.
  std::size_t algorithm_count;
  std::optional<Algorithm> default_algorithm;
};

// Planned has a count of zero and no default, so its purposes accept no algorithm. In the other
// rows the default is also the first algorithm listed.
constexpr std::array<ClassRow, 3> k_class_table{{
    {PurposeClass::Signing, {Algorithm::Ed25519, Algorithm::EcdsaP256}, 2, Algorithm::Ed25519},
    {PurposeClass::Agreement, {Algorithm::X25519, Algorithm::EcdhP256}, 2, Algorithm::X25519},
    {PurposeClass::Planned, {}, 0, std::nullopt},
}};
static_assert(wire::in_stored_order(k_class_table));

// A purpose allows at most three contexts; the list keeps its order.
struct ContextList {
  // Slots past size still hold a value-initialised context, so readers must stop at size.
  std::array<SigningContext, 3> items{};
  std::size_t size = 0;
};

// Packs the list from the front. As the table is built at compile time, a fourth context would
// write past items and stop the build.
constexpr ContextList contexts(std::initializer_list<SigningContext> list) {
  ContextList out;
  for (const SigningContext c : list) {
    out.items[out.size++] = c;
  }
  return out;
}

struct PurposeRow {
  KeyPurpose member;
  std::string_view name;
  PurposeClass purpose_class;
  ContextList contexts;
};

constexpr PurposeClass S = PurposeClass::Signing;
constexpr PurposeClass A = PurposeClass::Agreement;
constexpr PurposeClass P = PurposeClass::Planned;

// Built by a lambda called on the spot, which keeps the using lines local. Contexts go through C
// because SshAuthentication names both a purpose and a context. The order of contexts in a row is
// the order callers get back and the order written into default policies.
constexpr std::array<PurposeRow, k_key_purpose_count> k_purpose_table = [] {
  using enum KeyPurpose;
  using C = SigningContext;
  return std::array<PurposeRow, k_key_purpose_count>{{
      {IdentitySigning, "identity_signing", S, contexts({C::AuditCheckpoint, C::Revocation, C::DeviceCertificate})},
      {DeviceSigning, "device_signing", S, contexts({C::DeviceCertificate, C::AuthenticationChallenge})},
      {MessageSigning, "message_signing", S, contexts({C::Message})},
      {FileSigning, "file_signing", S, contexts({C::File})},
      {PolicySigning, "policy_signing", S, contexts({C::Policy})},
      {UpdateSigning, "update_signing", S, contexts({C::UpdateManifest})},
      {Authentication, "authentication", S, contexts({C::AuthenticationChallenge})},
      {KeyAgreement, "key_agreement", A, contexts({})},
      {EnvelopeEncryption, "envelope_encryption", A, contexts({})},
      {Backup, "backup", A, contexts({})},
      {Recovery, "recovery", A, contexts({})},
      {Sync, "sync", A, contexts({})},
      {SshAuthentication, "ssh_authentication", P, contexts({C::SshAuthentication})},
      {OpenpgpSigning, "openpgp_signing", P, contexts({C::Message, C::File})},
      {OpenpgpEncryption, "openpgp_encryption", P, contexts({})},
      {X509ClientAuth, "x509_client_auth", P, contexts({})},
      {TlsServerIdentity, "tls_server_identity", P, contexts({})},
      {CodeSigning, "code_signing", P, contexts({C::CodeArtifact})},
      {PasskeyAuthentication, "passkey_authentication", P, contexts({})},
      {WebhookSigning, "webhook_signing", S, contexts({C::Webhook})},
      {ApplicationSessionSigning, "application_session_signing", S, contexts({C::ApplicationSession})},
  }};
}();
static_assert(wire::in_stored_order(k_purpose_table));
constexpr auto k_purposes = wire::members(k_purpose_table);

// Two lookups in a row: backup gives the Agreement class, whose row lists X25519 and EcdhP256.
const ClassRow& class_row(KeyPurpose purpose) {
  return wire::row_of(k_class_table, wire::row_of(k_purpose_table, purpose).purpose_class);
}

}  // namespace

std::span<const SigningContext, k_signing_context_count> all_signing_contexts() { return k_contexts; }
std::string_view to_wire(SigningContext context) { return wire::row_of(k_context_table, context).name; }
std::optional<SigningContext> parse_signing_context(std::string_view name) {
  return wire::parse(k_context_table, name);
}

std::span<const KeyPurpose, k_key_purpose_count> all_key_purposes() { return k_purposes; }
std::string_view to_wire(KeyPurpose purpose) { return wire::row_of(k_purpose_table, purpose).name; }
std::optional<KeyPurpose> parse_key_purpose(std::string_view name) { return wire::parse(k_purpose_table, name); }

PurposeClass purpose_class(KeyPurpose purpose) { return wire::row_of(k_purpose_table, purpose).purpose_class; }

// The view covers only the counted entries, so it is empty for planned purposes. It points into a
// static table and stays valid for the whole run.
std::span<const Algorithm> accepted_algorithms(KeyPurpose purpose) {
  const ClassRow& row = class_row(purpose);
  return std::span<const Algorithm>(row.algorithms.data(), row.algorithm_count);
}

bool accepts_algorithm(KeyPurpose purpose, Algorithm algorithm) {
  const std::span<const Algorithm> accepted = accepted_algorithms(purpose);
  return std::ranges::find(accepted, algorithm) != accepted.end();
}

std::optional<Algorithm> default_algorithm(KeyPurpose purpose) { return class_row(purpose).default_algorithm; }

// Also a view into static storage; agreement purposes get an empty one, as their lists have no
// entries.
std::span<const SigningContext> allowed_contexts(KeyPurpose purpose) {
  const ContextList& list = wire::row_of(k_purpose_table, purpose).contexts;
  return std::span<const SigningContext>(list.items.data(), list.size);
}

bool permits_context(KeyPurpose purpose, SigningContext context) {
  const std::span<const SigningContext> allowed = allowed_contexts(purpose);
  return std::ranges::find(allowed, context) != allowed.end();
}

// Looks only at the context, not the purpose: permits_context still answers yes for
// identity_signing with revocation, so a caller that must keep these statements apart has to ask
// both.
bool reserved_for_vault(SigningContext context) {
  return context == SigningContext::AuditCheckpoint || context == SigningContext::Revocation;
}

TarnwellError reserved_context_error(SigningContext context) {
  return TarnwellError::make(
      ErrorCode::ContextNotPermitted,
      fmt::format("signing context '{}' is reserved for the vault's own statements (audit checkpoints and "
                  "revocations)",
                  to_wire(context)));
}

}  // namespace tarnwell::contracts
