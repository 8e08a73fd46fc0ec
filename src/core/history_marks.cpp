/*
 * Compares the highest event and checkpoint numbers recorded in the vault row with the newest ones
 * that survive. The stored variant reads the survivors from the database, then leaves the verdict
 * to the plain comparison, so both give the same errors.
 */
#include "history_marks.hpp"

#include <fmt/format.h>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

std::expected<void, TarnwellError> check_history_marks(const rows::VaultRow& vault, std::int64_t newest_seq,
                                                       std::int64_t newest_checkpoint_seq) {
  // With a mark of 12 and a newest event of 9, the message reports 3 deleted. A history ahead of
  // the mark passes, since events appended without keys do not raise it.
  if (vault.max_audit_seq > newest_seq) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::AuditChainBroken,
        fmt::format("audit history ends at seq {} but this vault recorded events up to {} \u2014 {} were deleted",
                    newest_seq, vault.max_audit_seq, vault.max_audit_seq - newest_seq)));
  }
  // Reached only when the events are complete, so a vault short of both reports the missing
  // events.
  if (newest_checkpoint_seq < vault.max_checkpoint_seq) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::AuditChainBroken,
        "signed checkpoints were deleted \u2014 the newest surviving checkpoint predates the recorded high-water "
        "mark"));
  }
  return {};
}

std::expected<void, TarnwellError> check_stored_history_marks(storage::Connection conn, const rows::VaultRow& vault) {
  TW_TRY_ASSIGN(const std::optional<rows::AuditEventRow> newest,
                map_error(rows::latest_audit_event(conn, vault.id), from_storage));
  TW_TRY_ASSIGN(const std::int64_t newest_checkpoint, map_error(rows::latest_checkpoint_seq(conn, vault.id), from_storage));
  // No events count as seq 0, so an emptied history fails as soon as the mark is above 0.
  return check_history_marks(vault, newest.has_value() ? newest->seq : 0, newest_checkpoint);
}

}  // namespace tarnwell::core
