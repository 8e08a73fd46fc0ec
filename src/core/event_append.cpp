/*
 * Appends events to the hash-linked audit history and keeps the vault row's high-water marks in
 * step with it. An append first compares the stored history with the marks, then links the new
 * event to the newest stored hash, inserts it and, given keys, raises the marks under a new seal.
 * No transaction is opened here, so event and marks change together only if the caller runs the
 * append inside one.
 */
#include "tarnwell/core/event_append.hpp"

#include <algorithm>

#include "history_marks.hpp"
#include "tarnwell/audit/chain.hpp"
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

std::expected<AppendedEvent, TarnwellError> append_event(storage::Connection conn, std::string_view vault_id,
                                                         AuditEventType type, const EventDetails& details,
                                                         const UnlockedKeys* keys) {
  AppendedEvent out;
  rows::AuditEventRow& e = out.event;
  e.vault_id = std::string(vault_id);
  e.event_type = std::string(to_wire(type));
  e.details = details.to_json();

  TW_TRY_ASSIGN(const rows::VaultRow vault, stored_vault_row(conn, vault_id));
  TW_TRY_ASSIGN(const auto latest, map_error(rows::latest_audit_event(conn, vault_id), from_storage));
  // Appending on top of a cut history would carry the newest seq back past the mark and
  // hide the cut from every later check; the marks are compared as stored, which unlock has
  // vouched for when there are keys, and which a locked append has no means to vouch for.
  TW_TRY_ASSIGN(const std::int64_t newest_checkpoint,
                map_error(rows::latest_checkpoint_seq(conn, vault_id), from_storage));
  // An empty history counts as ending at 0, so it passes only while the recorded marks allow for
  // that.
  TW_TRY(check_history_marks(vault, latest.has_value() ? latest->seq : 0, newest_checkpoint));
  audit::Hash prev = audit::k_genesis_hash;
  if (latest.has_value()) {
    // Checked before the copy because prev has a fixed size: a longer stored hash would write past
    // its end, and a shorter one would leave genesis bytes in the link.
    if (latest->hash.size() != prev.size()) {
      return std::unexpected(TarnwellError::make(ErrorCode::AuditChainBroken, "stored hash malformed"));
    }
    std::ranges::copy(latest->hash, prev.begin());
  }
  TW_TRY_ASSIGN(e.seq, map_error(rows::next_audit_seq(conn), from_storage));
  e.ts = crypto::hash::now_unix();
  // The hash takes in prev as well as the event's fields, so changing an earlier event breaks the
  // links after it. The fields must be final by now.
  const audit::Hash hash = audit::event_hash(prev, e.seq, e.ts, e.vault_id, e.event_type, e.details);
  e.prev_hash.assign(prev.begin(), prev.end());
  e.hash.assign(hash.begin(), hash.end());
  TW_TRY(map_error(rows::insert_audit_event(conn, e), from_storage));

  if (keys != nullptr) {
    // Without keys the seal cannot be recomputed, so the marks stay put and out.vault stays empty.
    TW_TRY_ASSIGN(out.vault, raise_high_water_marks(conn, vault_id, *keys, e.seq, std::nullopt));
  }
  return out;
}

std::expected<rows::VaultRow, TarnwellError> stored_vault_row(storage::Connection conn, std::string_view vault_id) {
  TW_TRY_ASSIGN(auto row, map_error(rows::get_vault(conn), from_storage));
  if (!row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultUninitialised));
  }
  // The row is fetched without an id, so this comparison is what ties it to the caller's vault.
  if (row->id != vault_id) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault row identity changed mid-operation"));
  }
  return std::move(*row);
}

std::expected<rows::VaultRow, TarnwellError> raise_high_water_marks(storage::Connection conn,
                                                                   std::string_view vault_id,
                                                                   const UnlockedKeys& keys,
                                                                   std::optional<std::int64_t> audit_seq,
                                                                   std::optional<std::int64_t> checkpoint_seq) {
  TW_TRY_ASSIGN(rows::VaultRow row, stored_vault_row(conn, vault_id));
  // An absent value counts as 0 and max keeps the larger, so a mark cannot fall: 10 with 3 given
  // stays 10.
  row.max_audit_seq = std::max(row.max_audit_seq, audit_seq.value_or(0));
  row.max_checkpoint_seq = std::max(row.max_checkpoint_seq, checkpoint_seq.value_or(0));
  TW_TRY_ASSIGN(const auto key, keys.domain(Domain::AuditDetails));
  // The seal is computed after both marks are set in row; computed earlier it would cover the old
  // values and fail the next check.
  const Seal seal = compute_vault_mac(key.get(), row);
  row.state_mac = rows::Bytes(seal.begin(), seal.end());
  TW_TRY(map_error(
      rows::update_vault_marks(conn, row.id, row.max_audit_seq, row.max_checkpoint_seq, *row.state_mac),
      from_storage));
  return row;
}

}  // namespace tarnwell::core
