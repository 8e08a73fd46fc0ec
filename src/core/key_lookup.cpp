// Finding keys and describing them: lookup by reference, the typed record, the effective
// status with its automatic expiry, the public view and the listing.
#include "associated_data.hpp"
#include "key_record.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::Domain;
using contracts::ErrorCode;
using contracts::KeyStatus;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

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

}  // namespace

std::expected<KeyRecord, TarnwellError> Vault::find_key(const KeyRef& ref) const {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  const storage::Connection conn = m_store.connection();
  auto found = ref.kind == KeyRef::Kind::Id ? rows::get_key_record(conn, vault.id, ref.text)
                                            : rows::get_key_by_fingerprint(conn, vault.id, ref.text);
  TW_TRY_ASSIGN(std::optional<rows::KeyRecordRow> row, map_error(std::move(found), from_storage));
  if (!row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyNotFound));
  }
  // Locked, there is no key to check the seal with; every use of private material needs
  // the unlocked vault, so the check always stands in front of it.
  if (is_unlocked()) {
    TW_TRY(check_record_seal(*m_keys, *row));
  }
  return KeyRecord::parse(std::move(*row));
}

std::expected<KeyStatus, TarnwellError> Vault::refresh_status(KeyRecord& record) {
  const std::int64_t now = crypto::hash::now_unix();
  const KeyStatus effective = record.effective_status(now);
  if (effective != KeyStatus::Expired || !is_unlocked() || !record.may_expire()) {
    return effective;
  }
  // The record is read again inside the unit of work, its seal checked first, since
  // resealing vouches for it and an edited record must not come out genuine.
  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  TW_TRY_ASSIGN(KeyRecord fresh, work.reread_key(record.id()));
  if (fresh.effective_status(now) != KeyStatus::Expired || !fresh.may_expire()) {
    record = std::move(fresh);
    return record.effective_status(now);
  }
  TW_TRY(fresh.expire(work));
  TW_TRY(work.append(AuditEventType::KeyRevoked, EventDetails()
                                                     .add("key_id", fresh.id())
                                                     .add("reason", "expired")
                                                     .add("status", "expired")
                                                     .add("automatic", true)));
  TW_TRY(finish(std::move(work)));
  record = std::move(fresh);
  return KeyStatus::Expired;
}

std::expected<KeyView, TarnwellError> Vault::key_view(KeyRecord record) {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  const std::optional<std::string> identity_id = vault.identity_key_id;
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
                map_error(rows::list_key_records(m_store.connection(), vault.id), from_storage));
  std::vector<KeyView> views;
  views.reserve(records.size());
  for (rows::KeyRecordRow& row : records) {
    TW_TRY_ASSIGN(KeyRecord record, KeyRecord::parse(std::move(row)));
    TW_TRY_ASSIGN(KeyView view, key_view(std::move(record)));
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace tarnwell::core
