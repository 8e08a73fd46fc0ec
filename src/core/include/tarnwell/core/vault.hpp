// Vault: the object through which every command reaches a vault file. It owns the Store
// for its whole life, the vault row, its lifecycle state, and, only while unlocked, the
// unlocked key set (zeroed when dropped). Its public section is the operations a command
// calls; each is defined in the file of its concern: lifecycle.cpp (create, unlock, lock),
// key_lookup.cpp (finding and listing keys), key_creation.cpp, key_import.cpp,
// key_export.cpp, key_lifecycle.cpp (rotate, revoke, destroy), signing.cpp, health.cpp,
// checkpoints.cpp and audit_verify.cpp. Every change goes through a UnitOfWork.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/policy.hpp"
#include "tarnwell/contracts/vault_state.hpp"
#include "tarnwell/core/audit_event.hpp"
#include "tarnwell/core/types.hpp"
#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

class UnitOfWork;
struct KeyRecord;
struct PrivateKey;

// The zxcvbn score, 0 to 4, of a passphrase; the strength gates want at least 3.
[[nodiscard]] int passphrase_score(std::string_view passphrase);

class Vault final {
 public:
  // Reads the vault row: none gives a vault in state Uninitialised, a row one in state
  // Locked. A storage failure is returned converted, and the store is dropped.
  [[nodiscard]] static std::expected<Vault, contracts::TarnwellError> open(storage::Store store);

  // --- Lifecycle ---

  // Lays down a new vault in an empty file: key hierarchy, unlock envelope, ten domain
  // keys, the identity key, three events and the first checkpoint, all in one
  // transaction. Returns the vault unlocked. Errors: VaultAlreadyInitialised; WeakPassphrase
  // (empty, or a score below 3 without the override); the toolkit's error for KDF
  // parameters outside their bounds; storage failures. Nothing is written on failure.
  [[nodiscard]] static std::expected<Vault, contracts::TarnwellError> create(storage::Store store,
                                                                            std::string_view passphrase,
                                                                            const VaultOptions& options);
  // Opens the key hierarchy with the passphrase, checks the vault row against its seal, the
  // history against the row's high-water marks and the identity key's record against its
  // seal, and records "vault_unlocked". Errors: VaultUninitialised; InvalidStateTransition
  // unless Locked; InvalidPassphrase; CryptoFailure for missing or damaged domain keys or a
  // failed identity record seal; AuditChainBroken for a second vault row, a failed state
  // seal, a history cut below its marks or a missing identity record. A failure after the
  // state check records "vault_unlock_failed" (where the history can take it) and leaves
  // the vault Locked.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> unlock(std::string_view passphrase);
  // Writes a checkpoint, zeroes the keys and records "vault_locked". A checkpoint that
  // cannot be written does not keep the vault unlocked: its failure is returned in the
  // report. Errors: VaultLocked unless unlocked; the event's own failure.
  [[nodiscard]] std::expected<LockReport, contracts::TarnwellError> lock();

  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault() = default;

  [[nodiscard]] contracts::VaultState state() const { return m_state; }
  // The vault's id and identity key; absent for an empty file.
  [[nodiscard]] std::optional<VaultInfo> info() const;
  [[nodiscard]] bool is_unlocked() const { return m_state == contracts::VaultState::Unlocked && m_keys.has_value(); }
  // True when the vault file was opened read-only (a copy this process may not write).
  [[nodiscard]] bool read_only() const { return m_store.read_only(); }

  // --- Keys ---

  // Generates, stores and audits a new key; returns its view. Errors: VaultUninitialised,
  // VaultLocked; AlgorithmUnsupported for a planned purpose; AlgorithmPurposeMismatch;
  // CryptoFailure for an expiry not in the future or more than 100 years away.
  [[nodiscard]] std::expected<KeyView, contracts::TarnwellError> generate_key(const GenerateRequest& request);
  // Every key of the vault by creation time, locked or not. Unlocked, the views carry
  // labels and descriptions, and the expiry of every key whose time has passed is stored.
  [[nodiscard]] std::expected<std::vector<KeyView>, contracts::TarnwellError> list_keys();

  // --- Signing and verification ---

  // Signs the payload under `context` (the context it was framed for) behind, in this
  // order: VaultLocked / VaultUninitialised; the lookup's errors; the purpose gate
  // (PurposeMismatch), the usage policy (ContextNotPermitted, PayloadTooLarge) and the
  // status gate with the material checks (KeyRevoked, KeyExpired, …, CryptoFailure). Each
  // refusal from the purpose gate on is recorded as "sign_denied" before it is returned.
  // Records the key's last use and "signed" in one unit of work; a failure of either fails
  // the signing and leaves neither.
  [[nodiscard]] std::expected<SignatureBundle, contracts::TarnwellError> sign(const KeyRef& ref,
                                                                             contracts::SigningContext context,
                                                                             const Payload& payload);
  // The payload of item `index` of a batch, valid until the next call.
  using BatchPayload =
      std::function<std::expected<std::reference_wrapper<const Payload>, contracts::TarnwellError>(std::size_t index)>;
  // Takes the signature of item `index` as soon as it is made (to stage its bundle).
  using BatchKeeper =
      std::function<std::expected<void, contracts::TarnwellError>(std::size_t index, const SignatureBundle& bundle)>;
  // Signs `count` payloads in order with one key under one context, every gate of sign
  // applied to each, and hands each signature to `keep`. The batch stops at the first
  // payload that is refused (recorded as "sign_denied"), or that `payload`, the signer or
  // `keep` fails on (recorded as nothing). Then the key's last use and one "signed" event
  // per payload kept are recorded together, with the refusal, in one unit of work: a kept
  // signature is never left without its event, nor an event without its signature having
  // been kept. Errors, with nothing recorded: those of sign before its gates; a failure to
  // record a batch in which something was signed (a lone refusal that cannot be recorded
  // stays the refusal).
  [[nodiscard]] std::expected<SignBatchOutcome, contracts::TarnwellError> sign_batch(
      const KeyRef& ref, contracts::SigningContext context, std::size_t count, const BatchPayload& payload,
      const BatchKeeper& keep);
  // The key a verification uses: a key of the vault (locked or not; KeyDestroyed for a
  // destroyed key, PurposeMismatch for an agreement key) with the warnings of its status,
  // or, without a reference, the caller's SubjectPublicKeyInfo (the toolkit's format
  // errors) with the warning that it is not held here. Writes no event.
  [[nodiscard]] std::expected<VerificationKey, contracts::TarnwellError> verification_key(
      const std::optional<KeyRef>& ref, std::optional<std::span<const std::uint8_t>> public_key_der);
  // Checks a signature with a key of the vault (locked or not; KeyDestroyed for a destroyed
  // key, PurposeMismatch for an agreement key) or, without a reference, with the caller's
  // SubjectPublicKeyInfo (no vault needed; the toolkit's format errors). A signature that
  // does not verify is `valid` false, not an error. Writes no event.
  [[nodiscard]] std::expected<VerifyOutput, contracts::TarnwellError> verify(
      const std::optional<KeyRef>& ref, std::optional<std::span<const std::uint8_t>> public_key_der,
      contracts::SigningContext context, const Payload& payload, std::span<const std::uint8_t> signature);

  // --- Export and import ---

  // The stored public key as one line of base64 (no line feed) or as PEM; records
  // "public_key_exported". Needs no unlock.
  [[nodiscard]] std::expected<std::string, contracts::TarnwellError> export_public(const KeyRef& ref,
                                                                                  PublicKeyFormat format);
  // The private key in an encrypted package protected by `passphrase` alone, when the
  // key's export policy allows it.
  [[nodiscard]] std::expected<std::string, contracts::TarnwellError> export_private_encrypted(
      const KeyRef& ref, std::string_view passphrase);
  // Stores a private key read from PKCS#8 (DER or PEM) or from an encrypted package.
  [[nodiscard]] std::expected<KeyView, contracts::TarnwellError> import_private(const ImportRequest& request);

  // --- Lifecycle ---

  // A replacement key that supersedes the referenced one, which is retired if it was in use.
  [[nodiscard]] std::expected<KeyView, contracts::TarnwellError> rotate_key(const KeyRef& ref);
  // Revokes the key with a statement signed by the vault identity key.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> revoke_key(const KeyRef& ref, std::string_view reason);
  // Deletes a finished key's private material for good.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> destroy_key(const KeyRef& ref,
                                                                         DestroyConfirmation confirmation);

  // --- Health ---

  // Weak passphrase envelopes first, then at most one finding per key in listing order.
  [[nodiscard]] std::expected<std::vector<HealthFinding>, contracts::TarnwellError> health();

  // --- Audit ---

  // The newest `count` events, oldest first. Needs a vault row, not an unlocked vault.
  [[nodiscard]] std::expected<std::vector<AuditEntry>, contracts::TarnwellError> audit_events(
      std::int64_t count) const;
  // Verifies the whole chain, every checkpoint and the history against the vault row's
  // high-water marks (as stored while locked; as vouched for by the seal once unlocked).
  // With HistoryAndSeals, which needs the vault unlocked, first the vault row's seal and
  // every key record's seal, each failure a finding. A broken history or a failed seal is
  // AuditChainBroken; a signer record whose algorithm or public key does not read gives
  // AlgorithmUnsupported or the toolkit's error, and unlocked, a signer record that fails
  // its seal the record integrity error. Success records "audit_verified", unless the file
  // was opened read-only.
  [[nodiscard]] std::expected<AuditReport, contracts::TarnwellError> verify_audit(
      AuditDepth depth = AuditDepth::History);
 private:
  // The building blocks, reached from outside only by the core's tests and the benchmarks.
  friend struct VaultSeam;

  explicit Vault(storage::Store store, std::optional<storage::rows::VaultRow> row);

  // The first gate: VaultUninitialised when the file holds no vault. Returns the row.
  [[nodiscard]] std::expected<std::reference_wrapper<const storage::rows::VaultRow>, contracts::TarnwellError>
  require_vault() const;
  // Both gates: VaultUninitialised, then VaultLocked unless the vault is Unlocked with its
  // key set. Returns the key set.
  [[nodiscard]] std::expected<std::reference_wrapper<const UnlockedKeys>, contracts::TarnwellError>
  require_unlocked() const;

  // A unit of work on this vault, with the unlocked key set when there is one.
  [[nodiscard]] std::expected<UnitOfWork, contracts::TarnwellError> begin_work();
  // Commits `work` and keeps the vault row it resealed.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> finish(UnitOfWork&& work);
  // Appends one event in a unit of work of its own, with the unlocked key set when there is
  // one (raising the high-water marks) and without it when locked.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> record_event(AuditEventType type,
                                                                          const EventDetails& details);

  // The referenced key of this vault with its names parsed; its seal is checked while
  // unlocked. Errors: VaultUninitialised; KeyNotFound; CryptoFailure for a failed seal;
  // those of KeyRecord::parse.
  [[nodiscard]] std::expected<KeyRecord, contracts::TarnwellError> find_key(const KeyRef& ref) const;
  // The effective status now. An expiry that has passed is stored, audited and resealed
  // only while unlocked, and only after the record's stored seal was checked; `record` then
  // holds the stored result.
  [[nodiscard]] std::expected<contracts::KeyStatus, contracts::TarnwellError> refresh_status(KeyRecord& record);
  [[nodiscard]] std::expected<KeyView, contracts::TarnwellError> key_view(KeyRecord record);
  // The only way to a key's private material: behind the unlock gate, the record seal, the
  // status gate and the consistency checks of the decrypted material.
  [[nodiscard]] std::expected<PrivateKey, contracts::TarnwellError> load_private_material(const KeyRef& ref);
  // What a batch of signing leaves to record: the time of the key's use, the size of every
  // payload signed, and the reason of the refusal that stopped it, if one did.
  struct SigningRecord {
    std::int64_t at = 0;
    std::vector<std::int64_t> sizes;
    std::optional<std::string_view> denied;
  };
  // Records the key's last use, one "signed" event per size and the "sign_denied" of a
  // refusal in one unit of work; nothing when there is nothing to record.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> record_signing(const KeyRecord& record,
                                                                            contracts::SigningContext context,
                                                                            const SigningRecord& log);
  // Writes one signed checkpoint with the identity key in a unit of work of its own.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> audit_checkpoint();

  // The vault row's seal and every key record's seal, each failure AuditChainBroken with the
  // seal's own message. VaultLocked unless unlocked.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> verify_seals() const;

  storage::Store m_store;
  std::optional<storage::rows::VaultRow> m_row;
  std::optional<UnlockedKeys> m_keys;
  contracts::VaultState m_state;
};

}  // namespace tarnwell::core
