// Checkpoint statements: the text the vault's identity key signs to pin the chain head at
// a sequence number, so that truncating and rebuilding the chain is detectable.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/audit/audit_error.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::audit {

// {"chain_hash":"<64 hex>","created_at":N,"upto_seq":N,"v":1,"vault_id":"<id>"}, filled
// from a fixed template so its bytes never vary. `vault_id` is inserted as it is: vault
// ids are minted by us and need no escaping.
[[nodiscard]] std::string checkpoint_statement(std::string_view vault_id, std::int64_t upto_seq,
                                               std::span<const std::uint8_t, 32> chain_hash, std::int64_t created_at);

// Checks, in order: the signature over `statement` under the audit-checkpoint context
// ("signature does not verify"); a readable integer "created_at" ("statement missing
// created_at"); that the statement is exactly the one for this vault, seq and head
// ("statement does not match expected chain state"). Only the creation time is taken
// from the statement itself.
[[nodiscard]] std::expected<void, AuditError> verify_checkpoint(const crypto::sign::PublicSigningKey& public_key,
                                                                std::string_view statement,
                                                                std::span<const std::uint8_t> signature,
                                                                std::string_view vault_id, std::int64_t upto_seq,
                                                                std::span<const std::uint8_t, 32> chain_hash);

}  // namespace tarnwell::audit
