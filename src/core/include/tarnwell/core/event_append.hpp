// The one way every operation records what it did: append an event to the hash chain
// inside the caller's transaction and, while the vault is unlocked, raise the vault row's
// high-water marks under a fresh state seal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/core/audit_event.hpp"
#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

struct AppendedEvent {
  storage::rows::AuditEventRow event;
  // The vault row after its marks were raised; absent when no keys were given.
  std::optional<storage::rows::VaultRow> vault;
};

// Appends one event after the newest stored one (seq = one above the highest in the file,
// prev_hash = the vault's newest event's hash, or zeros for the first). With `keys` it also
// raises max_audit_seq to the new seq. Errors: AuditChainBroken, with nothing written, when
// the history ends below the vault row's recorded marks (the messages of
// check_history_marks) or the newest event's hash is not 32 bytes ("stored hash
// malformed"); converted storage errors; those of stored_vault_row and
// raise_high_water_marks.
[[nodiscard]] std::expected<AppendedEvent, contracts::TarnwellError> append_event(
    storage::Connection conn, std::string_view vault_id, AuditEventType type, const EventDetails& details,
    const UnlockedKeys* keys);

// The vault row as stored now. Errors: VaultUninitialised without one; Internal "vault row
// identity changed mid-operation" when it is another vault's.
[[nodiscard]] std::expected<storage::rows::VaultRow, contracts::TarnwellError> stored_vault_row(
    storage::Connection conn, std::string_view vault_id);

// Raises max_audit_seq and max_checkpoint_seq to at least the given values (they never
// fall) and writes them with a fresh state seal. Returns the row as stored. Errors:
// VaultUninitialised without a vault row; Internal "vault row identity changed
// mid-operation" if the row is another vault's; CryptoFailure for a missing domain key;
// KeyNotFound "not found: vault <id>" if the update changes no row.
[[nodiscard]] std::expected<storage::rows::VaultRow, contracts::TarnwellError> raise_high_water_marks(
    storage::Connection conn, std::string_view vault_id, const UnlockedKeys& keys, std::optional<std::int64_t> audit_seq,
    std::optional<std::int64_t> checkpoint_seq);

}  // namespace tarnwell::core
