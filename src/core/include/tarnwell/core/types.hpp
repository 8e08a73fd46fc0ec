// The plain values that cross the core's boundary: what a caller asks for (a key
// reference, a generation request, creation options) and what it gets back (the public
// view of a key, the report of an audit verification).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/policy.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/kdf.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::core {

// A reference to one key of this vault: its id ("key_…") or its fingerprint ("sha256:…"),
// holding the text exactly as given.
struct KeyRef {
  enum class Kind : std::uint8_t { Id, Fingerprint };

  // "key_…" (at least 4 bytes) is an Id and "sha256:…" (at least 7) a Fingerprint; the rest
  // of the text is not checked here, so a well-formed reference to no key fails only at
  // lookup. Anything else: KeyNotFound "key reference must be a key id (key_…) or
  // fingerprint (sha256:…)".
  [[nodiscard]] static std::expected<KeyRef, contracts::TarnwellError> parse(std::string_view text);
  [[nodiscard]] static KeyRef id(std::string key_id) { return KeyRef{Kind::Id, std::move(key_id)}; }

  Kind kind = Kind::Id;
  std::string text;

  friend bool operator==(const KeyRef&, const KeyRef&) = default;
};

// The public description of one key. The field order is the order of its JSON view.
struct KeyView {
  std::string id;
  std::optional<std::string> label;        // absent while locked or when the key has none
  std::optional<std::string> description;  // likewise
  contracts::KeyPurpose purpose{};
  contracts::Algorithm algorithm{};
  contracts::KeyStatus status{};  // effective: expiring and expired are computed from the clock
  contracts::KeyOrigin origin{};
  contracts::ExportPolicy export_policy{};
  std::string fingerprint;
  std::string fingerprint_short;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> activated_at;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> rotated_at;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::int64_t> destroyed_at;
  std::optional<std::string> supersedes_key_id;
  bool has_private_material = false;
  bool is_vault_identity = false;

  friend bool operator==(const KeyView&, const KeyView&) = default;
};

// Who a vault is: its id and its identity key.
struct VaultInfo {
  std::string id;
  std::optional<std::string> identity_key_id;  // absent only in a file cut short

  friend bool operator==(const VaultInfo&, const VaultInfo&) = default;
};

// One event of the audit history as it is shown: its details are the stored JSON text.
struct AuditEntry {
  std::int64_t seq = 0;
  std::int64_t ts = 0;
  std::string type;  // the stored name, as read; not checked against the known types
  std::string details;

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// What Vault::generate_key makes.
struct GenerateRequest {
  std::string label;  // may be empty
  std::optional<std::string> description;
  contracts::KeyPurpose purpose{};
  std::optional<contracts::Algorithm> algorithm;         // absent: the purpose's default
  std::optional<contracts::ExportPolicy> export_policy;  // absent: non_exportable
  std::optional<std::int64_t> expires_at;                // absent: never expires
  std::optional<contracts::UsagePolicy> usage_policy;    // absent: the purpose's default
};

// How Vault::create lays down a vault.
struct VaultOptions {
  crypto::kdf::KdfParams kdf = crypto::kdf::KdfParams::recommended();
  bool allow_weak_passphrase = false;

  // The recommended KDF parameters and the strength gate on.
  [[nodiscard]] static VaultOptions defaults() { return {}; }
};

// How deep Vault::verify_audit looks: the history alone, or with the passphrase, also
// every seal in the file.
enum class AuditDepth : std::uint8_t { History, HistoryAndSeals };

// The outcome of a successful Vault::verify_audit.
struct AuditReport {
  std::optional<std::int64_t> head_seq;  // absent only for an empty chain
  std::uint64_t events = 0;
  std::uint64_t checkpoints_total = 0;
  std::uint64_t checkpoints_verified = 0;
  std::uint64_t uncheckpointed_tail = 0;  // events above the highest checkpointed seq
  bool chain_ok = false;
  bool high_water_checked = false;  // the vault was unlocked, so the marks were compared

  friend bool operator==(const AuditReport&, const AuditReport&) = default;
};

// What Vault::lock leaves to say after it has locked.
struct LockReport {
  // Why no checkpoint was written on the way out, when none was: locking still completes,
  // but the caller should hear that the history went unsigned.
  std::optional<contracts::TarnwellError> checkpoint_failure;
};

// --- Signing and verification ---

// A payload to sign or verify, held once: it is written straight into the buffer that is
// signed, behind the framing for its context, so a large file never sits in memory twice.
// Move-only for the same reason.
class Payload final {
 public:
  // Room for `size` payload bytes framed for `context`; their content is unspecified until
  // written through writable().
  Payload(contracts::SigningContext context, std::size_t size);
  // A copy of `bytes`, framed for `context`.
  [[nodiscard]] static Payload copy_of(contracts::SigningContext context, std::span<const std::uint8_t> bytes);

  [[nodiscard]] contracts::SigningContext context() const { return m_context; }
  [[nodiscard]] std::span<std::uint8_t> writable() { return m_framed.payload(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_framed.payload(); }
  [[nodiscard]] std::size_t size() const { return m_framed.payload_size(); }
  // Sets the length, keeping the leading bytes; for a source that turned out shorter or
  // longer than announced (growing may copy the payload once more).
  void resize(std::size_t size) { m_framed.resize_payload(size); }
  [[nodiscard]] const crypto::sign::FramedMessage& framed() const { return m_framed; }

 private:
  contracts::SigningContext m_context;
  crypto::sign::FramedMessage m_framed;
};

// A detached signature and what it was made with; the content of a signature bundle file.
struct SignatureBundle {
  std::uint8_t v = 1;
  contracts::Algorithm algorithm{};
  contracts::SigningContext context{};
  std::string key_id;
  std::string fingerprint;
  std::vector<std::uint8_t> signature;  // 64 bytes
  std::int64_t created_at = 0;

  friend bool operator==(const SignatureBundle&, const SignatureBundle&) = default;
};

// What Vault::sign_batch came to. The payloads before number `signed_count` were signed,
// kept and recorded; when the batch ended early, `stopped` says why that payload was not.
struct SignBatchOutcome {
  std::size_t signed_count = 0;
  std::optional<contracts::TarnwellError> stopped;
};

// A key to check signatures with, and the trust warnings its status calls for whatever the
// verdict.
struct VerificationKey {
  crypto::sign::PublicSigningKey key;
  std::vector<std::string> warnings;
  bool key_in_vault = false;

  // A check of `signature` over a payload framed for `context` that the caller feeds in
  // pieces; its finish() succeeding is the verdict "valid".
  [[nodiscard]] crypto::sign::StreamingVerifier begin(contracts::SigningContext context,
                                                      std::span<const std::uint8_t> signature) const;
};

// The verdict of a verification; an invalid signature is a verdict, not an error.
struct VerifyOutput {
  bool valid = false;
  std::vector<std::string> warnings;  // trust warnings, whatever the verdict
  bool key_in_vault = false;

  friend bool operator==(const VerifyOutput&, const VerifyOutput&) = default;
};

// --- Export and import ---

enum class PublicKeyFormat : std::uint8_t { Base64, Pem };

// What Vault::import_private stores. The views belong to the caller, who keeps the file
// bytes and the passphrase in zeroing memory.
struct ImportRequest {
  std::span<const std::uint8_t> bytes;
  std::optional<std::string_view> package_passphrase;
  std::string label;
  contracts::KeyPurpose purpose{};
  contracts::ExportPolicy export_policy{};
};

// --- Lifecycle ---

// Whether the user explicitly confirmed an irreversible destruction.
enum class DestroyConfirmation : std::uint8_t { Missing, Given };

// --- Health ---

struct HealthFinding {
  std::string code;  // kdf_upgrade_available, key_expiring, key_expired, revoked_key_not_destroyed, key_unused_90d
  std::string message;
  std::optional<std::string> key_id;  // absent for findings about the vault itself

  friend bool operator==(const HealthFinding&, const HealthFinding&) = default;
};

}  // namespace tarnwell::core
