// Signed checkpoints: the identity key signs a statement pinning the chain head, inside
// the caller's transaction, so truncating and rebuilding the history is detectable.
#pragma once

#include <expected>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/crypto/sign.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

// Covers the newest event, stores the checkpoint, appends "audit_checkpoint_created" (so
// a checkpoint never covers its own event) and raises both high-water marks. Returns the
// vault row as last written. Errors: AuditChainBroken, with nothing written, when the
// history ends below the vault row's recorded marks, "cannot checkpoint an empty chain" or
// "stored hash malformed"; the errors of the event append.
[[nodiscard]] std::expected<storage::rows::VaultRow, contracts::TarnwellError> write_checkpoint(
    storage::Connection conn, std::string_view vault_id, const crypto::sign::SigningKeypair& signer,
    std::string_view signer_key_id, const UnlockedKeys& keys);

}  // namespace tarnwell::core
