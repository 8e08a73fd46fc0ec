// Integrity seals: keyed BLAKE3 over the fields of a key record or of the vault row that
// matter, so that edits made to the vault file without the passphrase are detected.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/crypto/key32.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

using Seal = std::array<std::uint8_t, 32>;

// The state seal under the audit_details key: id, format version, creation time, identity
// key id (absent seals like empty text), and the two audit high-water marks.
[[nodiscard]] Seal compute_vault_mac(const crypto::Key32& audit_details_key, const storage::rows::VaultRow& row);

// The record seal under the key_metadata key: identity, public key, kind, status, times,
// policies, lineage, version, and whether private material is present. Not covered:
// last_used_at, the encrypted label and description, the content of the private material.
[[nodiscard]] Seal compute_record_mac(const crypto::Key32& key_metadata_key, const storage::rows::KeyRecordRow& row);

// Sets `record.record_mac` to a fresh seal and stores the record (update_key_record).
// Every change of an existing key record goes through here. Errors: CryptoFailure for a
// missing domain key, the converted storage error otherwise.
[[nodiscard]] std::expected<void, contracts::TarnwellError> reseal_key_record(storage::Connection conn,
                                                                              const UnlockedKeys& keys,
                                                                              storage::rows::KeyRecordRow& record);

// CryptoFailure "key record <id> failed its integrity check — …" when the stored seal is
// missing or differs from a recomputed one (compared in constant time).
[[nodiscard]] std::expected<void, contracts::TarnwellError> check_record_seal(const UnlockedKeys& keys,
                                                                              const storage::rows::KeyRecordRow& record);

// AuditChainBroken "vault state failed its integrity check — …" when the vault row's seal
// is missing or differs from a recomputed one.
[[nodiscard]] std::expected<void, contracts::TarnwellError> check_vault_seal(const UnlockedKeys& keys,
                                                                             const storage::rows::VaultRow& row);

}  // namespace tarnwell::core
