// The end of a key's life: rotation with lineage, revocation with a statement signed by
// the vault identity key, and destruction of the private material. Each reads the key
// again inside its unit of work, so a change another command committed in the
// meantime is seen, never written over.
#include <fmt/format.h>

#include "associated_data.hpp"
#include "key_creation.hpp"
#include "key_record.hpp"
#include "new_id.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "toolkit_names.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::KeyStatus;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

// Compares the key's id with the identity key id in the vault row; a vault without an identity
// refuses nothing here. The word passed in `done` only completes the message, as in "cannot be
// rotated".
std::expected<void, TarnwellError> refuse_identity(const rows::VaultRow& vault, const rows::KeyRecordRow& key,
                                                   std::string_view done) {
  if (vault.identity_key_id.has_value() && *vault.identity_key_id == key.id) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::DestructionRefused,
        fmt::format("the vault identity key cannot be {} in this build \u2014 it anchors audit checkpoints and "
                    "revocation records (identity rotation is a later phase)",
                    done)));
  }
  return {};
}

// A revoked or compromised key is refused, so a later revocation cannot turn "compromised" into
// plain "revoked". Active, expiring, expired and retired keys pass.
std::expected<void, TarnwellError> check_revocable(KeyStatus stored) {
  if (stored == KeyStatus::Revoked || stored == KeyStatus::Compromised) {
    return std::unexpected(TarnwellError::make(ErrorCode::KeyRevoked, "key is already revoked"));
  }
  if (stored == KeyStatus::Destroyed) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyDestroyed));
  }
  return {};
}

// Only a key already out of service may lose its material; active and expiring keys are turned
// away, and so is one already destroyed.
bool destroyable(KeyStatus stored) {
  return stored == KeyStatus::Expired || stored == KeyStatus::Retired || stored == KeyStatus::Revoked ||
         stored == KeyStatus::Compromised;
}

// The new key lives as long as the old one did, counted from now; without an expiry, or
// when that end is beyond the clock's range, it never expires.
std::optional<std::int64_t> carried_expiry(const rows::KeyRecordRow& old_key, std::int64_t now) {
  if (!old_key.expires_at.has_value()) {
    return std::nullopt;
  }
  std::int64_t lifetime = 0;
  // An expiry earlier than the creation, or a difference that does not fit, counts as a lifetime
  // of zero, so the new key expires at `now`.
  if (__builtin_sub_overflow(*old_key.expires_at, old_key.created_at, &lifetime) || lifetime < 0) {
    lifetime = 0;
  }
  std::int64_t expires_at = 0;
  // Created at 1,000 and expiring at 4,000, the old key lived 3,000 seconds; rotated at 10,000,
  // the new one expires at 13,000.
  if (__builtin_add_overflow(now, lifetime, &expires_at)) {
    return std::nullopt;
  }
  return expires_at;
}

// {"fingerprint":"F","key_id":"K","reason":"R","revoked_at":T,"v":1,"vault_id":"V"}: filled
// from a fixed template, since its exact bytes are what the identity key signs. Every
// value is an id, a fingerprint or a reason name, none of which needs escaping.
std::string revocation_statement(std::string_view fingerprint, std::string_view key_id, std::string_view reason,
                                 std::int64_t revoked_at, std::string_view vault_id) {
  // Doubled braces print as single ones. The order of the fields is part of the signed bytes, so
  // changing it changes what a verifier must rebuild.
  return fmt::format(R"({{"fingerprint":"{}","key_id":"{}","reason":"{}","revoked_at":{},"v":1,"vault_id":"{}"}})",
                     fingerprint, key_id, reason, revoked_at, vault_id);
}

}  // namespace

// Makes a new key of the same algorithm and purpose that names the old one as its predecessor.
// Material is generated and tested before the unit of work opens; inserting the new key, retiring
// the old one and the event then share that unit.
std::expected<KeyView, TarnwellError> Vault::rotate_key(const KeyRef& ref) {
  TW_TRY_ASSIGN(const UnlockedKeys& keys, require_unlocked());
  TW_TRY_ASSIGN(KeyRecord old_key, find_key(ref));
  TW_TRY(refuse_identity(*m_row, old_key.row, "rotated"));
  // This may store an expiry that has come due, in a unit of work of its own, before the
  // rotation's unit begins.
  TW_TRY_ASSIGN(const KeyStatus status, refresh_status(old_key));
  if (status == KeyStatus::Destroyed) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyDestroyed));
  }
  // Stands in when the old key has no sealed label. The old description is not carried over.
  std::string label = "rotated key";
  if (old_key.row.label_ct.has_value()) {
    TW_TRY_ASSIGN(const auto key_metadata, keys.domain(contracts::Domain::KeyMetadata));
    // The label is opened with associated data naming the old key's id, so its ciphertext cannot
    // simply be copied to the new row; the plain text goes to insert_new_key instead.
    TW_TRY_ASSIGN(label, map_error(crypto::aead::open_str(key_metadata.get(),
                                                          aad::label(old_key.row.vault_id, old_key.row.id),
                                                          *old_key.row.label_ct),
                                   from_crypto));
  }
  TW_TRY_ASSIGN(const crypto::material::KeyMaterial material,
                map_error(crypto::material::KeyMaterial::generate(to_toolkit(old_key.algorithm)), from_crypto));
  if (const auto signing = material.as_signing(); signing.has_value()) {
    TW_TRY(map_error(signing->get().self_test(), from_crypto));
  }
  // One reading of the clock serves the status check, the new key's creation and expiry, and the
  // old key's retirement, so these times agree exactly.
  const std::int64_t now = crypto::hash::now_unix();

  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  // The first read may be stale by now. From here the policies, expiry and status come from this
  // second read, and a key destroyed in between is refused again.
  TW_TRY_ASSIGN(KeyRecord current, work.reread_key(old_key.id()));
  const KeyStatus effective = current.effective_status(now);
  if (effective == KeyStatus::Destroyed) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyDestroyed));
  }
  TW_TRY_ASSIGN(rows::KeyRecordRow fresh, insert_new_key(work, NewKey{.label = label,
                                                                      .description = std::nullopt,
                                                                      .material = material,
                                                                      .purpose = current.purpose,
                                                                      .export_policy = current.export_policy,
                                                                      .usage_policy = current.usage_policy,
                                                                      .expires_at = carried_expiry(current.row, now),
                                                                      .origin = contracts::KeyOrigin::GeneratedLocally,
                                                                      .supersedes_key_id = current.id(),
                                                                      .created_at = now}));
  // Only a key still in service is retired. An expired, revoked or already retired one keeps its
  // status, so rotation never lifts a revocation.
  if (effective == KeyStatus::Active || effective == KeyStatus::Expiring) {
    TW_TRY(current.retire(work, now));
  }
  // This comes after the retirement because old_status_after reads the status that step leaves:
  // "retired" for an active key, "revoked" for a revoked one.
  TW_TRY(work.append(AuditEventType::KeyRotated, EventDetails()
                                                     .add("old_key_id", current.id())
                                                     .add("new_key_id", fresh.id)
                                                     .add("purpose", contracts::to_wire(current.purpose))
                                                     .add("old_status_after", contracts::to_wire(current.status))));
  TW_TRY(finish(std::move(work)));
  TW_TRY_ASSIGN(KeyRecord made, KeyRecord::parse(std::move(fresh)));
  return key_view(std::move(made));
}

// Builds and signs the statement first, then opens a unit of work that rechecks the key, changes
// its status, stores the signed record and appends the event. A failure at any step before finish
// leaves the revocation uncommitted.
std::expected<void, TarnwellError> Vault::revoke_key(const KeyRef& ref, std::string_view reason_name) {
  TW_TRY(require_unlocked());
  TW_TRY_ASSIGN(const KeyRecord target, find_key(ref));
  TW_TRY(refuse_identity(*m_row, target.row, "revoked"));
  TW_TRY(check_revocable(target.status));
  // The reason is read only after the status check, so an unknown reason for a key already revoked
  // reports the revocation, not the reason.
  TW_TRY_ASSIGN(const contracts::RevocationReason reason, contracts::require_revocation_reason(reason_name));
  const KeyStatus new_status = contracts::status_after_revocation(reason);
  if (!m_row->identity_key_id.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault has no identity key"));
  }
  const std::string vault_id = m_row->id;
  const std::string identity_id = *m_row->identity_key_id;

  rows::RevocationRow record;
  record.id = new_id("rev");
  record.vault_id = vault_id;
  record.key_id = target.id();
  record.reason = std::string(contracts::to_wire(reason));
  // This one timestamp goes into the statement, the revocation row and the key itself; a second
  // reading of the clock could make the signed time differ from the stored one.
  record.revoked_at = crypto::hash::now_unix();
  record.statement =
      revocation_statement(target.row.fingerprint, target.id(), record.reason, record.revoked_at, vault_id);
  record.signer_key_id = identity_id;
  {
    // The inner block ends the life of the loaded identity key before the unit of work begins.
    TW_TRY_ASSIGN(const PrivateKey identity, load_private_material(KeyRef::id(identity_id)));
    TW_TRY_ASSIGN(const auto signer, map_error(identity.material.as_signing(), from_crypto));
    // The Revocation context is part of what is signed, so the signature does not verify as one
    // over an ordinary message.
    TW_TRY_ASSIGN(const crypto::sign::Signature signature,
                  map_error(signer.get().sign(crypto::sign::SigningContext::Revocation,
                                              std::span(reinterpret_cast<const std::uint8_t*>(record.statement.data()),
                                                        record.statement.size())),
                            from_crypto));
    record.signature.assign(signature.begin(), signature.end());
  }

  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  // Signing took time, and the key may have been revoked or destroyed since the first check.
  // Without this second look, the update could overwrite that change.
  TW_TRY_ASSIGN(KeyRecord current, work.reread_key(target.id()));
  TW_TRY(check_revocable(current.status));
  TW_TRY(current.revoke(work, new_status, record.revoked_at));
  TW_TRY(map_error(rows::insert_revocation(work.connection(), record), from_storage));
  TW_TRY(work.append(AuditEventType::KeyRevoked, EventDetails()
                                                     .add("key_id", current.id())
                                                     .add("reason", record.reason)
                                                     .add("status", current.row.status)));
  return finish(std::move(work));
}

// Checks run in a fixed order: unlocked vault, existing key, not the identity, confirmation, then
// status. Only a refusal over the status is recorded as an event.
std::expected<void, TarnwellError> Vault::destroy_key(const KeyRef& ref, DestroyConfirmation confirmation) {
  TW_TRY(require_unlocked());
  TW_TRY_ASSIGN(const KeyRecord target, find_key(ref));
  TW_TRY(refuse_identity(*m_row, target.row, "destroyed"));
  if (confirmation != DestroyConfirmation::Given) {
    return std::unexpected(TarnwellError::of(ErrorCode::OperationCancelled));
  }
  // Shared by the check on the first read and the one on the second, so both give the same event
  // and message, each with the status it saw.
  const auto refuse = [&](KeyStatus stored) -> std::unexpected<TarnwellError> {
    // The refusal is itself worth keeping in the history; failing to record it changes
    // nothing about the refusal.
    std::ignore = record_event(AuditEventType::KeyDestructionRefused,
                               EventDetails().add("key_id", target.id()).add("status", contracts::to_wire(stored)));
    return std::unexpected(TarnwellError::make(
        ErrorCode::DestructionRefused,
        fmt::format("key status is {} \u2014 revoke, retire, or let it expire before destroying",
                    contracts::to_wire(stored))));
  };
  if (!destroyable(target.status)) {
    return refuse(target.status);
  }

  // Carries the status out of the block below, so that the refusal is recorded once the unit is
  // gone; an event appended inside it would be rolled back with it.
  std::optional<KeyStatus> changed_meanwhile;
  {
    TW_TRY_ASSIGN(UnitOfWork work, begin_work());
    TW_TRY_ASSIGN(KeyRecord current, work.reread_key(target.id()));
    // A change in between need not stop the destruction: an expired key that was revoked meanwhile
    // is still destroyable and goes ahead.
    if (!destroyable(current.status)) {
      changed_meanwhile = current.status;  // the unit rolls back unused
    } else {
      TW_TRY(current.destroy(work, crypto::hash::now_unix()));
      TW_TRY(work.append(AuditEventType::KeyDestroyed,
                         EventDetails().add("key_id", current.id()).add("fingerprint", current.row.fingerprint)));
      TW_TRY(finish(std::move(work)));
    }
  }
  if (changed_meanwhile.has_value()) {
    return refuse(*changed_meanwhile);
  }
  return {};
}

}  // namespace tarnwell::core
