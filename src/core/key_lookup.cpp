// Finding keys and describing them: lookup by reference, the typed record, the effective
// status with its automatic expiry, the public view and the listing.
#include <fmt/format.h>

#include "associated_data.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/event_append.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::core {

using contracts::Domain;
using contracts::ErrorCode;
using contracts::KeyStatus;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

// An active key this close to its expiry is reported as expiring.
constexpr std::int64_t k_expiring_window_seconds = 30 * 86'400;

// Opens a sealed label or description, or nothing when the field is empty.
std::expected<std::optional<std::string>, TarnwellError> open_text(const UnlockedKeys& keys,
                                                                   const std::optional<rows::Bytes>& sealed,
                                                                   const aad::Bytes& associated) {
  if (!sealed.has_value()) {
    return std::nullopt;
  }
  TW_TRY_ASSIGN(const auto key, keys.domain(Domain::KeyMetadata));
  TW_TRY_ASSIGN(std::string text, map_error(crypto::aead::open_str(key.get(), associated, *sealed), from_crypto));
  return text;
}

bool stored_status_may_expire(KeyStatus status) { return status == KeyStatus::Active || status == KeyStatus::Expiring; }

}  // namespace

KeyStatus effective_status(const KeyRecord& record, std::int64_t now) {
  if (!stored_status_may_expire(record.status) || !record.row.expires_at.has_value()) {
    return record.status;
  }
  const std::int64_t expires_at = *record.row.expires_at;
  if (expires_at <= now) {
    return KeyStatus::Expired;
  }
  const bool near = record.status == KeyStatus::Active && expires_at - now <= k_expiring_window_seconds;
  return near ? KeyStatus::Expiring : record.status;
}

std::expected<rows::KeyRecordRow, TarnwellError> Vault::resolve_key(const KeyRef& ref) const {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  auto found = ref.kind == KeyRef::Kind::Id ? rows::get_key_record(connection(), vault.id, ref.text)
                                                  : rows::get_key_by_fingerprint(connection(), vault.id, ref.text);
  TW_TRY_ASSIGN(std::optional<rows::KeyRecordRow> row, map_error(std::move(found), from_storage));
  if (!row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyNotFound));
  }
  // Locked, there is no key to check the seal with; every use of private material needs
  // the unlocked vault, so the check always stands in front of it.
  if (is_unlocked()) {
    TW_TRY(check_record_seal(*m_keys, *row));
  }
  return std::move(*row);
}

std::expected<KeyRecord, TarnwellError> Vault::read_key_record(rows::KeyRecordRow row) {
  const auto purpose = contracts::parse_key_purpose(row.purpose);
  if (!purpose.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::Internal, fmt::format("unknown purpose '{}' in store", row.purpose)));
  }
  const auto algorithm = contracts::parse_algorithm(row.algorithm);
  if (!algorithm.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::AlgorithmUnsupported,
                                               fmt::format("unknown algorithm '{}' in store", row.algorithm)));
  }
  const auto status = contracts::parse_key_status(row.status);
  if (!status.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::Internal, fmt::format("unknown status '{}' in store", row.status)));
  }
  const auto export_policy = contracts::parse_export_policy(row.export_policy);
  if (!export_policy.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unknown export policy in store"));
  }
  auto usage_policy = contracts::UsagePolicy::from_json(row.usage_policy);
  if (!usage_policy.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unparseable usage policy in store"));
  }
  return KeyRecord{std::move(row), *purpose, *algorithm, *status, *export_policy, std::move(*usage_policy)};
}

std::expected<KeyStatus, TarnwellError> Vault::refresh_status(KeyRecord& record) {
  const std::int64_t now = crypto::hash::now_unix();
  const KeyStatus effective = effective_status(record, now);
  if (effective != KeyStatus::Expired || !is_unlocked() || !stored_status_may_expire(record.status)) {
    return effective;
  }
  // The record is read again inside the writing transaction: a change another command
  // committed since the first read must not be written over. Its seal is checked first,
  // since resealing vouches for it and an edited record must not come out genuine.
  TW_TRY_ASSIGN(auto tx, map_error(m_store.begin(storage::TransactionKind::Immediate), from_storage));
  TW_TRY_ASSIGN(std::optional<rows::KeyRecordRow> current,
                map_error(rows::get_key_record(tx.connection(), record.row.vault_id, record.row.id), from_storage));
  if (!current.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyNotFound));
  }
  TW_TRY(check_record_seal(*m_keys, *current));
  TW_TRY_ASSIGN(KeyRecord fresh, read_key_record(std::move(*current)));
  if (effective_status(fresh, now) != KeyStatus::Expired || !stored_status_may_expire(fresh.status)) {
    record = std::move(fresh);
    return effective_status(record, now);
  }
  rows::KeyRecordRow updated = fresh.row;
  updated.status = std::string(contracts::to_wire(KeyStatus::Expired));
  updated.version += 1;
  TW_TRY(reseal_key_record(tx.connection(), *m_keys, updated));
  TW_TRY_ASSIGN(AppendedEvent appended, append_event(tx.connection(), updated.vault_id, AuditEventType::KeyRevoked,
                                                     EventDetails()
                                                         .add("key_id", updated.id)
                                                         .add("reason", "expired")
                                                         .add("status", "expired")
                                                         .add("automatic", true),
                                                     &*m_keys));
  TW_TRY(map_error(tx.commit(), from_storage));
  adopt(std::move(appended.vault));
  fresh.row = std::move(updated);
  fresh.status = KeyStatus::Expired;
  record = std::move(fresh);
  return KeyStatus::Expired;
}

std::expected<KeyView, TarnwellError> Vault::key_view(rows::KeyRecordRow row) {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  const std::optional<std::string> identity_id = vault.identity_key_id;
  TW_TRY_ASSIGN(KeyRecord record, read_key_record(std::move(row)));
  TW_TRY_ASSIGN(const KeyStatus status, refresh_status(record));
  const rows::KeyRecordRow& r = record.row;
  KeyView view;
  if (is_unlocked()) {
    TW_TRY_ASSIGN(view.label, open_text(*m_keys, r.label_ct, aad::label(r.vault_id, r.id)));
    TW_TRY_ASSIGN(view.description, open_text(*m_keys, r.description_ct, aad::description(r.vault_id, r.id)));
  }
  const auto origin = contracts::parse_key_origin(r.origin);
  if (!origin.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unknown origin in store"));
  }
  view.id = r.id;
  view.purpose = record.purpose;
  view.algorithm = record.algorithm;
  view.status = status;
  view.origin = *origin;
  view.export_policy = record.export_policy;
  view.fingerprint = r.fingerprint;
  view.fingerprint_short = crypto::hash::fingerprint_short(r.fingerprint);
  view.created_at = r.created_at;
  view.activated_at = r.activated_at;
  view.last_used_at = r.last_used_at;
  view.expires_at = r.expires_at;
  view.rotated_at = r.rotated_at;
  view.revoked_at = r.revoked_at;
  view.destroyed_at = r.destroyed_at;
  view.supersedes_key_id = r.supersedes_key_id;
  view.has_private_material = r.private_key_ct.has_value();
  view.is_vault_identity = identity_id.has_value() && *identity_id == r.id;
  return view;
}

std::expected<std::vector<KeyView>, TarnwellError> Vault::list_keys() {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  TW_TRY_ASSIGN(std::vector<rows::KeyRecordRow> records,
                map_error(rows::list_key_records(connection(), vault.id), from_storage));
  std::vector<KeyView> views;
  views.reserve(records.size());
  for (rows::KeyRecordRow& row : records) {
    TW_TRY_ASSIGN(KeyView view, key_view(std::move(row)));
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace tarnwell::core
