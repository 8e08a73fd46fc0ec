#include "tarnwell/core/seals.hpp"

#include <fmt/format.h>

#include "seal_input.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::core {

using contracts::Domain;
using contracts::ErrorCode;
using contracts::TarnwellError;
using storage::rows::KeyRecordRow;
using storage::rows::VaultRow;

Seal compute_vault_mac(const crypto::Key32& audit_details_key, const VaultRow& row) {
  return SealInput(audit_details_key)
      .label("tarnwell-vault-mac-v1")
      .text_field(row.id)
      .integer(row.format_version)
      .integer(row.created_at)
      .optional_text(row.identity_key_id)
      .integer(row.max_audit_seq)
      .integer(row.max_checkpoint_seq)
      .finish();
}

Seal compute_record_mac(const crypto::Key32& key_metadata_key, const KeyRecordRow& row) {
  return SealInput(key_metadata_key)
      .label("tarnwell-record-mac-v1")
      .text_field(row.vault_id)
      .text_field(row.id)
      .bytes_field(row.public_key)
      .text_field(row.fingerprint)
      .text_field(row.algorithm)
      .text_field(row.purpose)
      .text_field(row.key_type)
      .text_field(row.status)
      .text_field(row.origin)
      .text_field(row.export_policy)
      .text_field(row.usage_policy)
      .integer(row.created_at)
      .optional_integer(row.activated_at)
      .optional_integer(row.expires_at)
      .optional_integer(row.rotated_at)
      .optional_integer(row.revoked_at)
      .optional_integer(row.destroyed_at)
      .optional_text(row.supersedes_key_id)
      .integer(row.version)
      .presence(row.private_key_ct.has_value())
      .finish();
}

std::expected<void, TarnwellError> reseal_key_record(storage::Connection conn, const UnlockedKeys& keys,
                                                     KeyRecordRow& record) {
  TW_TRY_ASSIGN(const auto key, keys.domain(Domain::KeyMetadata));
  const Seal seal = compute_record_mac(key.get(), record);
  record.record_mac = storage::rows::Bytes(seal.begin(), seal.end());
  return contracts::map_error(storage::rows::update_key_record(conn, record), from_storage);
}

std::expected<void, TarnwellError> check_record_seal(const UnlockedKeys& keys, const KeyRecordRow& record) {
  TW_TRY_ASSIGN(const auto key, keys.domain(Domain::KeyMetadata));
  const Seal expected = compute_record_mac(key.get(), record);
  if (!record.record_mac.has_value() || !crypto::hash::ct_eq(*record.record_mac, expected)) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::CryptoFailure,
        fmt::format("key record {} failed its integrity check \u2014 its public key, status, or policy was altered "
                    "outside Tarnwell",
                    record.id)));
  }
  return {};
}

std::expected<void, TarnwellError> check_vault_seal(const UnlockedKeys& keys, const VaultRow& row) {
  TW_TRY_ASSIGN(const auto key, keys.domain(Domain::AuditDetails));
  const Seal expected = compute_vault_mac(key.get(), row);
  if (!row.state_mac.has_value() || !crypto::hash::ct_eq(*row.state_mac, expected)) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::AuditChainBroken,
        "vault state failed its integrity check \u2014 identity key or audit high-water marks were altered"));
  }
  return {};
}

}  // namespace tarnwell::core
