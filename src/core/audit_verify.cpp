// Verification of the whole audit history: the hash chain, every signed checkpoint against
// the prefix it covers, and, unlocked, the high-water marks that reveal deleted tails.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "history_marks.hpp"
#include "tarnwell/audit/chain.hpp"
#include "tarnwell/audit/checkpoint.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/material.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

std::unexpected<TarnwellError> broken(std::string message) {
  return std::unexpected(TarnwellError::make(ErrorCode::AuditChainBroken, std::move(message)));
}

// The public key a checkpoint's signature is checked with: the vault identity key's, and
// nobody else's, since anyone able to edit the file could add a key record of their own.
std::expected<crypto::sign::PublicSigningKey, TarnwellError> checkpoint_signer(storage::Connection conn,
                                                                               const rows::VaultRow& vault,
                                                                               const rows::CheckpointRow& checkpoint,
                                                                               const UnlockedKeys* keys) {
  TW_TRY_ASSIGN(const std::optional<rows::KeyRecordRow> record,
                map_error(rows::get_key_record(conn, vault.id, checkpoint.signer_key_id), from_storage));
  if (!record.has_value()) {
    return broken("checkpoint signer key record missing");
  }
  if (vault.identity_key_id != checkpoint.signer_key_id) {
    return broken(fmt::format("checkpoint {} is not signed by the vault identity key", checkpoint.id));
  }
  if (keys != nullptr) {
    TW_TRY(check_record_seal(*keys, *record));
  }
  const auto algorithm = crypto::algorithm_from_name(record->algorithm);
  if (!algorithm.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::AlgorithmUnsupported));
  }
  TW_TRY_ASSIGN(const crypto::material::PublicKeyMaterial public_key,
                map_error(crypto::material::PublicKeyMaterial::from_canonical_bytes(*algorithm, record->public_key),
                          from_crypto));
  if (public_key.signing_key() == nullptr) {
    return broken("checkpoint signer is not a signing key");
  }
  return *public_key.signing_key();
}

// The hash chain of `events`, oldest first, from the genesis hash.
std::expected<void, TarnwellError> verify_chain_of(const std::vector<rows::AuditEventRow>& events) {
  std::vector<audit::EventView> views;
  views.reserve(events.size());
  for (const rows::AuditEventRow& e : events) {
    views.push_back({e.seq, e.ts, e.vault_id, e.event_type, e.details, e.prev_hash, e.hash});
  }
  TW_TRY(map_error(audit::verify_chain(views), from_audit));
  return {};
}

// Checks every checkpoint against the chain, which has verified whole, so every prefix of
// it verifies too: a checkpoint's run is the events up to its upto_seq, found by search
// instead of a second pass. Returns how many checkpoints verified.
std::expected<std::uint64_t, TarnwellError> verify_checkpoints(storage::Connection conn, const rows::VaultRow& vault,
                                                               const std::vector<rows::AuditEventRow>& events,
                                                               const std::vector<rows::CheckpointRow>& checkpoints,
                                                               const UnlockedKeys* keys) {
  // Every checkpoint names the same signer, whose record answers the same way each time:
  // it is looked up and decoded once.
  std::map<std::string, crypto::sign::PublicSigningKey, std::less<>> signers;
  std::uint64_t verified = 0;
  for (const rows::CheckpointRow& checkpoint : checkpoints) {
    const auto end = std::ranges::upper_bound(events, checkpoint.upto_seq, {}, &rows::AuditEventRow::seq);
    if (end == events.begin()) {
      return broken("checkpoint references an empty chain");
    }
    const rows::AuditEventRow& last = *std::prev(end);
    if (last.seq != checkpoint.upto_seq) {
      return broken(fmt::format("checkpoint {} covers seq {} but chain head at that point is {} \u2014 events were "
                                "removed",
                                checkpoint.id, checkpoint.upto_seq, last.seq));
    }
    auto known = signers.find(checkpoint.signer_key_id);
    if (known == signers.end()) {
      TW_TRY_ASSIGN(crypto::sign::PublicSigningKey signer, checkpoint_signer(conn, vault, checkpoint, keys));
      known = signers.emplace(checkpoint.signer_key_id, std::move(signer)).first;
    }
    const crypto::sign::PublicSigningKey& signer = known->second;
    if (checkpoint.chain_hash.size() != 32) {
      return broken("checkpoint hash malformed");
    }
    if (checkpoint.chain_hash != last.hash) {
      return broken("checkpoint chain hash does not match recomputed history");
    }
    TW_TRY(map_error(audit::verify_checkpoint(signer, checkpoint.statement, checkpoint.signature, vault.id, last.seq,
                                              std::span<const std::uint8_t, 32>(last.hash.data(), 32)),
                     from_audit));
    ++verified;
  }
  return verified;
}

// A seal that fails is a finding of the verification like any break in the history.
TarnwellError as_finding(TarnwellError error) {
  if (error.code() == ErrorCode::CryptoFailure) {
    return TarnwellError::make(ErrorCode::AuditChainBroken, error.message());
  }
  return error;
}

}  // namespace

std::expected<void, TarnwellError> Vault::verify_seals() const {
  TW_TRY_ASSIGN(const UnlockedKeys& keys, require_unlocked());
  TW_TRY_ASSIGN(const rows::VaultRow stored, stored_vault_row(m_store.connection(), m_row->id));
  TW_TRY(map_error(check_vault_seal(keys, stored), as_finding));
  TW_TRY_ASSIGN(const std::vector<rows::KeyRecordRow> records,
                map_error(rows::list_key_records(m_store.connection(), stored.id), from_storage));
  for (const rows::KeyRecordRow& record : records) {
    TW_TRY(map_error(check_record_seal(keys, record), as_finding));
  }
  return {};
}

std::expected<AuditReport, TarnwellError> Vault::verify_audit(AuditDepth depth) {
  TW_TRY_ASSIGN(const rows::VaultRow& row, require_vault());
  const rows::VaultRow vault = row;
  if (depth == AuditDepth::HistoryAndSeals) {
    TW_TRY(verify_seals());
  }
  // seq is unique across the table, so an event moved to another vault id leaves a hole
  // here that is not a deletion: name it for what it is.
  TW_TRY_ASSIGN(const std::optional<std::int64_t> foreign,
                map_error(rows::first_foreign_audit_seq(m_store.connection(), vault.id), from_storage));
  if (foreign.has_value()) {
    return broken(fmt::format("audit event {} belongs to another vault", *foreign));
  }
  TW_TRY_ASSIGN(const std::vector<rows::AuditEventRow> events,
                map_error(rows::list_audit_events(m_store.connection(), vault.id, 0), from_storage));
  if (events.empty()) {
    return broken("audit history is empty for an initialised vault \u2014 every event was deleted");
  }
  TW_TRY(verify_chain_of(events));
  TW_TRY_ASSIGN(const std::vector<rows::CheckpointRow> checkpoints,
                map_error(rows::list_checkpoints(m_store.connection(), vault.id), from_storage));
  const UnlockedKeys* keys = is_unlocked() ? &*m_keys : nullptr;
  TW_TRY_ASSIGN(const std::uint64_t verified,
                verify_checkpoints(m_store.connection(), vault, events, checkpoints, keys));

  const std::int64_t highest_checkpointed =
      checkpoints.empty() ? 0 : std::ranges::max(checkpoints, {}, &rows::CheckpointRow::upto_seq).upto_seq;
  const auto tail = std::ranges::count_if(events, [&](const auto& e) { return e.seq > highest_checkpointed; });
  const std::int64_t last_seq = events.back().seq;

  // Locked, the marks are compared as the file states them: nothing vouches for them until
  // the next unlock checks the row's seal, but a cut that left them alone still shows.
  TW_TRY(check_history_marks(vault, last_seq, highest_checkpointed));
  if (checkpoints.empty()) {
    return broken("no signed checkpoints remain \u2014 vault creation always writes one");
  }

  AuditReport report;
  report.head_seq = last_seq;
  report.events = events.size();
  report.checkpoints_total = checkpoints.size();
  report.checkpoints_verified = verified;
  report.uncheckpointed_tail = static_cast<std::uint64_t>(tail);
  report.chain_ok = true;
  report.high_water_checked = keys != nullptr;
  // A copy that may not be written is still worth auditing; there is just nowhere to say so.
  if (!m_store.read_only()) {
    TW_TRY(record_event(AuditEventType::AuditVerified,
                        EventDetails()
                            .add("checkpoints", static_cast<std::int64_t>(verified))
                            .add("events", static_cast<std::int64_t>(events.size()))));
  }
  return report;
}

}  // namespace tarnwell::core
