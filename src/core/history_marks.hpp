// The vault row's high-water marks against the history that survives: a history cut below
// what the vault recorded is refused everywhere, so it is never extended and never
// reported as whole.
#pragma once

#include <cstdint>
#include <expected>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

// AuditChainBroken "audit history ends at seq … — … were deleted" when `newest_seq` (0 for
// no events) is below max_audit_seq; otherwise AuditChainBroken "signed checkpoints were
// deleted — …" when `newest_checkpoint_seq` (0 for none) is below max_checkpoint_seq.
[[nodiscard]] std::expected<void, contracts::TarnwellError> check_history_marks(const storage::rows::VaultRow& vault,
                                                                               std::int64_t newest_seq,
                                                                               std::int64_t newest_checkpoint_seq);

// The same check with the newest event and checkpoint of `vault` as stored now; plus the
// converted storage errors of reading them.
[[nodiscard]] std::expected<void, contracts::TarnwellError> check_stored_history_marks(
    storage::Connection conn, const storage::rows::VaultRow& vault);

}  // namespace tarnwell::core
