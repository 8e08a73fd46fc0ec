// Verification of the whole audit history: the hash chain, every signed checkpoint against
// the prefix it covers, and, unlocked, the high-water marks that reveal deleted tails.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "tarnwell/audit/chain.hpp"
#include "tarnwell/audit/checkpoint.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/material.hpp"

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

}  // namespace

std::expected<AuditReport, TarnwellError> Vault::verify_audit() {
  TW_TRY_ASSIGN(const rows::VaultRow& row, require_vault());
  const rows::VaultRow vault = row;
  TW_TRY_ASSIGN(const std::vector<rows::AuditEventRow> events,
                map_error(rows::list_audit_events(connection(), vault.id, 0), from_storage));
  if (events.empty()) {
    return broken("audit history is empty for an initialised vault \u2014 every event was deleted");
  }
  std::vector<audit::EventView> views;
  views.reserve(events.size());
  for (const rows::AuditEventRow& e : events) {
    views.push_back({e.seq, e.ts, e.vault_id, e.event_type, e.details, e.prev_hash, e.hash});
  }
  TW_TRY(map_error(audit::verify_chain(views), from_audit));

  // The whole chain verified, so every prefix of it verifies too: a checkpoint's run is
  // the events up to its upto_seq, found by search instead of a second pass.
  TW_TRY_ASSIGN(const std::vector<rows::CheckpointRow> checkpoints,
                map_error(rows::list_checkpoints(connection(), vault.id), from_storage));
  const UnlockedKeys* keys = is_unlocked() ? &*m_keys : nullptr;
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
      TW_TRY_ASSIGN(crypto::sign::PublicSigningKey signer, checkpoint_signer(connection(), vault, checkpoint, keys));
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

  const std::int64_t highest_checkpointed =
      checkpoints.empty() ? 0 : std::ranges::max(checkpoints, {}, &rows::CheckpointRow::upto_seq).upto_seq;
  const auto tail = std::ranges::count_if(events, [&](const auto& e) { return e.seq > highest_checkpointed; });
  const std::int64_t last_seq = events.back().seq;

  // Only an unlocked vault has checked its row against the seal, so only then are the
  // marks worth comparing.
  if (keys != nullptr) {
    if (vault.max_audit_seq > last_seq) {
      return broken(fmt::format("audit history ends at seq {} but this vault recorded events up to {} \u2014 {} were "
                                "deleted",
                                last_seq, vault.max_audit_seq, vault.max_audit_seq - last_seq));
    }
    if (highest_checkpointed < vault.max_checkpoint_seq) {
      return broken(
          "signed checkpoints were deleted \u2014 the newest surviving checkpoint predates the recorded high-water "
          "mark");
    }
    if (checkpoints.empty()) {
      return broken("no signed checkpoints remain \u2014 vault creation always writes one");
    }
  }

  AuditReport report;
  report.head_seq = last_seq;
  report.events = events.size();
  report.checkpoints_total = checkpoints.size();
  report.checkpoints_verified = verified;
  report.uncheckpointed_tail = static_cast<std::uint64_t>(tail);
  report.chain_ok = true;
  report.high_water_checked = keys != nullptr;
  TW_TRY(record_event(AuditEventType::AuditVerified,
                      EventDetails()
                          .add("checkpoints", static_cast<std::int64_t>(verified))
                          .add("events", static_cast<std::int64_t>(events.size()))));
  return report;
}

}  // namespace tarnwell::core
