/*
 * Runs one change to the vault file inside a single transaction and extends the audit hash chain
 * within it. Both append and checkpoint start from checked_head, which reads the vault row and the
 * newest event and holds them against the row's marks before anything is written. With keys, the
 * change then passes through raise_marks, which rewrites the marks with a new MAC and leaves the
 * row in m_resealed. Commit hands that row out, so a caller with a cached copy can replace it.
 */
#include "unit_of_work.hpp"

#include <algorithm>

#include "history_marks.hpp"
#include "key_record.hpp"
#include "new_id.hpp"
#include "tarnwell/audit/chain.hpp"
#include "tarnwell/audit/checkpoint.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::core {

using contracts::Domain;
using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

constexpr std::size_t k_hash_size = 32;
// The copy into prev and the fixed-size span below rely on this width, so a change to audit::Hash
// has to stop the build here.
static_assert(k_hash_size == std::tuple_size_v<audit::Hash>);

std::unexpected<TarnwellError> malformed_hash() {
  return std::unexpected(TarnwellError::make(ErrorCode::AuditChainBroken, "stored hash malformed"));
}

}  // namespace

std::expected<UnitOfWork, TarnwellError> UnitOfWork::open(storage::Store& store, std::string vault_id,
                                                          const UnlockedKeys* keys) {
  // Immediate takes SQLite's write lock at the start, so two units cannot both read the same
  // newest event and then link to it.
  TW_TRY_ASSIGN(storage::Transaction tx, map_error(store.begin(storage::TransactionKind::Immediate), from_storage));
  return UnitOfWork(std::move(tx), std::move(vault_id), keys);
}

const UnlockedKeys& UnitOfWork::keys() const {
  TW_INVARIANT(m_keys != nullptr, "a unit of work opened without keys was asked for them");
  return *m_keys;
}

std::expected<KeyRecord, TarnwellError> UnitOfWork::reread_key(std::string_view key_id) const {
  TW_TRY_ASSIGN(std::optional<rows::KeyRecordRow> current,
                map_error(rows::get_key_record(connection(), m_vault_id, key_id), from_storage));
  if (!current.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyNotFound));
  }
  // The seal is checked on the row as read, before parse may move its fields out.
  TW_TRY(check_record_seal(keys(), *current));
  return KeyRecord::parse(std::move(*current));
}

std::expected<UnitOfWork::Head, TarnwellError> UnitOfWork::checked_head() const {
  TW_TRY_ASSIGN(rows::VaultRow vault, stored_vault_row(connection(), m_vault_id));
  TW_TRY_ASSIGN(std::optional<rows::AuditEventRow> newest,
                map_error(rows::latest_audit_event(connection(), m_vault_id), from_storage));
  // The marks are compared as stored: unlock has vouched for them when there are keys, and
  // a locked unit has no means to vouch for them.
  TW_TRY_ASSIGN(const std::int64_t newest_checkpoint,
                map_error(rows::latest_checkpoint_seq(connection(), m_vault_id), from_storage));
  // No event counts as seq 0, so an emptied log still compares lower than a mark of 1 or more.
  TW_TRY(check_history_marks(vault, newest.has_value() ? newest->seq : 0, newest_checkpoint));
  return Head{std::move(vault), std::move(newest)};
}

std::expected<void, TarnwellError> UnitOfWork::append(AuditEventType type, const EventDetails& details) {
  rows::AuditEventRow e;
  e.vault_id = m_vault_id;
  e.event_type = std::string(to_wire(type));
  e.details = details.to_json();

  TW_TRY_ASSIGN(const Head head, checked_head());
  audit::Hash prev = audit::k_genesis_hash;
  if (head.newest.has_value()) {
    // The length is tested before the copy because prev holds exactly 32 bytes: a longer blob
    // would run past its end, and a shorter one would leave genesis bytes mixed into the link.
    if (head.newest->hash.size() != k_hash_size) {
      return malformed_hash();
    }
    std::ranges::copy(head.newest->hash, prev.begin());
  }
  TW_TRY_ASSIGN(e.seq, map_error(rows::next_audit_seq(connection()), from_storage));
  e.ts = crypto::hash::now_unix();
  // The hash covers the previous hash and the fields as they will be stored, so seq and ts must be
  // final by now. Changing a field after this line would break the chain from this event on.
  const audit::Hash hash = audit::event_hash(prev, e.seq, e.ts, e.vault_id, e.event_type, e.details);
  e.prev_hash.assign(prev.begin(), prev.end());
  e.hash.assign(hash.begin(), hash.end());
  TW_TRY(map_error(rows::insert_audit_event(connection(), e), from_storage));
  // Without keys no seal can be computed, so the marks lag behind the log until the next keyed
  // append. A keyless event 1 followed by a keyed event 2 moves max_audit_seq from 0 straight to
  // 2.
  if (m_keys != nullptr) {
    TW_TRY(raise_marks(e.seq, std::nullopt));
  }
  return {};
}

std::expected<void, TarnwellError> UnitOfWork::checkpoint(const crypto::sign::SigningKeypair& signer,
                                                          std::string_view signer_key_id) {
  std::ignore = keys();  // a checkpoint raises the checkpoint mark, which needs the seal key
  TW_TRY_ASSIGN(const Head head, checked_head());
  if (!head.newest.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::AuditChainBroken, "cannot checkpoint an empty chain"));
  }
  const rows::AuditEventRow& newest = *head.newest;
  if (newest.hash.size() != k_hash_size) {
    return malformed_hash();
  }
  // This only views bytes owned by head, which must live until the statement is built. The length
  // test above is what makes the fixed extent valid.
  const std::span<const std::uint8_t, k_hash_size> pinned(newest.hash.data(), k_hash_size);
  rows::CheckpointRow checkpoint;
  checkpoint.id = new_id("acp");
  checkpoint.vault_id = m_vault_id;
  checkpoint.upto_seq = newest.seq;
  checkpoint.chain_hash = newest.hash;
  checkpoint.created_at = crypto::hash::now_unix();
  // Built from the very values the row stores, created_at included; a second clock reading here
  // could make statement and row disagree.
  checkpoint.statement = audit::checkpoint_statement(m_vault_id, checkpoint.upto_seq, pinned, checkpoint.created_at);
  TW_TRY_ASSIGN(const crypto::sign::Signature signature,
                map_error(signer.sign(crypto::sign::SigningContext::AuditCheckpoint,
                                      std::span(reinterpret_cast<const std::uint8_t*>(checkpoint.statement.data()),
                                                checkpoint.statement.size())),
                          from_crypto));
  checkpoint.signature.assign(signature.begin(), signature.end());
  checkpoint.signer_key_id = std::string(signer_key_id);
  // The row goes in before its mark is raised: append runs checked_head again, and a mark already
  // above the newest stored checkpoint would be refused there.
  TW_TRY(map_error(rows::insert_checkpoint(connection(), checkpoint), from_storage));
  TW_TRY(append(AuditEventType::AuditCheckpointCreated,
                EventDetails().add("checkpoint_id", checkpoint.id).add("upto_seq", checkpoint.upto_seq)));
  return raise_marks(std::nullopt, checkpoint.upto_seq);
}

std::expected<void, TarnwellError> UnitOfWork::raise_marks(std::optional<std::int64_t> audit_seq,
                                                           std::optional<std::int64_t> checkpoint_seq) {
  // The row is read afresh so that a mark raised earlier in the same unit is carried on. An absent
  // argument counts as 0 and loses to the stored value: marks of 3 and 0 with only checkpoint_seq
  // 2 given become 3 and 2.
  TW_TRY_ASSIGN(rows::VaultRow row, stored_vault_row(connection(), m_vault_id));
  row.max_audit_seq = std::max(row.max_audit_seq, audit_seq.value_or(0));
  row.max_checkpoint_seq = std::max(row.max_checkpoint_seq, checkpoint_seq.value_or(0));
  TW_TRY_ASSIGN(const auto key, keys().domain(Domain::AuditDetails));
  const Seal seal = compute_vault_mac(key.get(), row);
  row.state_mac = rows::Bytes(seal.begin(), seal.end());
  TW_TRY(map_error(rows::update_vault_marks(connection(), row.id, row.max_audit_seq, row.max_checkpoint_seq,
                                            *row.state_mac),
                   from_storage));
  // Kept only once the update has succeeded; a later raise in the same unit replaces it.
  m_resealed = std::move(row);
  return {};
}

std::expected<std::optional<rows::VaultRow>, TarnwellError> UnitOfWork::commit() && {
  // A failed commit returns before the resealed row is handed out, so the caller keeps the row it
  // had.
  TW_TRY(map_error(m_tx.commit(), from_storage));
  return std::move(m_resealed);
}

std::expected<rows::VaultRow, TarnwellError> stored_vault_row(storage::Connection conn, std::string_view vault_id) {
  TW_TRY_ASSIGN(auto row, map_error(rows::get_vault(conn), from_storage));
  if (!row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultUninitialised));
  }
  // get_vault takes no id, so this comparison is what ties the row to the vault the caller asked
  // for.
  if (row->id != vault_id) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault row identity changed mid-operation"));
  }
  return std::move(*row);
}

}  // namespace tarnwell::core
