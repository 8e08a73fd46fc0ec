// Finding keys and describing them: lookup by reference, the typed record, the effective
// status with its automatic expiry, the public view and the listing.
#include <string_view>
#include <unordered_set>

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

// The public view of a key from its listed columns, whose texts move into it; `keys` opens
// the label and the description, and is null while the vault is locked.
std::expected<KeyView, TarnwellError> view_of(rows::KeyListingRow&& r, std::string_view vault_id,
                                              const KeyNames& names, KeyStatus status, const UnlockedKeys* keys,
                                              const std::optional<std::string>& identity_id) {
  KeyView view;
  if (keys != nullptr) {
    TW_TRY_ASSIGN(view.label, open_text(*keys, r.label_ct, aad::label(vault_id, r.id)));
    TW_TRY_ASSIGN(view.description, open_text(*keys, r.description_ct, aad::description(vault_id, r.id)));
  }
  const auto origin = contracts::parse_key_origin(r.origin);
  if (!origin.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unknown origin in store"));
  }
  view.is_vault_identity = identity_id.has_value() && *identity_id == r.id;
  view.id = std::move(r.id);
  view.purpose = names.purpose;
  view.algorithm = names.algorithm;
  view.status = status;
  view.origin = *origin;
  view.export_policy = names.export_policy;
  view.fingerprint_short = crypto::hash::fingerprint_short(r.fingerprint);
  view.fingerprint = std::move(r.fingerprint);
  view.created_at = r.created_at;
  view.activated_at = r.activated_at;
  view.last_used_at = r.last_used_at;
  view.expires_at = r.expires_at;
  view.rotated_at = r.rotated_at;
  view.revoked_at = r.revoked_at;
  view.destroyed_at = r.destroyed_at;
  view.supersedes_key_id = std::move(r.supersedes_key_id);
  view.has_private_material = r.has_private_key != 0;
  return view;
}

// The listed columns of a whole record.
rows::KeyListingRow listing_of(const rows::KeyRecordRow& r) {
  return rows::KeyListingRow{.id = r.id,
                             .label_ct = r.label_ct,
                             .description_ct = r.description_ct,
                             .algorithm = r.algorithm,
                             .purpose = r.purpose,
                             .created_at = r.created_at,
                             .activated_at = r.activated_at,
                             .last_used_at = r.last_used_at,
                             .expires_at = r.expires_at,
                             .rotated_at = r.rotated_at,
                             .revoked_at = r.revoked_at,
                             .destroyed_at = r.destroyed_at,
                             .status = r.status,
                             .origin = r.origin,
                             .export_policy = r.export_policy,
                             .usage_policy = r.usage_policy,
                             .supersedes_key_id = r.supersedes_key_id,
                             .fingerprint = r.fingerprint,
                             .has_private_key = r.private_key_ct.has_value() ? 1 : 0};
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
  const KeyNames names{record.purpose, record.algorithm, record.status, record.export_policy};
  return view_of(listing_of(record.row), record.row.vault_id, names, status, is_unlocked() ? &*m_keys : nullptr,
                 identity_id);
}

std::expected<std::vector<KeyView>, TarnwellError> Vault::list_keys() {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  const std::string vault_id = vault.id;
  const std::optional<std::string> identity_id = vault.identity_key_id;
  const bool unlocked = is_unlocked();
  // Locked, nothing sealed is read: there is no key to open it with.
  TW_TRY_ASSIGN(std::vector<rows::KeyListingRow> listed,
                map_error(rows::list_key_listings(m_store.connection(), vault_id,
                                                  unlocked ? rows::SealedText::Read : rows::SealedText::Skip),
                          from_storage));
  // Keys made by one command share their policy's text: each distinct text is parsed once.
  std::unordered_set<std::string_view> sound_policies;
  const std::int64_t now = crypto::hash::now_unix();
  std::vector<KeyView> views;
  views.reserve(listed.size());
  for (rows::KeyListingRow& row : listed) {
    TW_TRY_ASSIGN(const KeyNames names, parse_key_names(row.purpose, row.algorithm, row.status, row.export_policy));
    if (!sound_policies.contains(row.usage_policy)) {
      TW_TRY(parse_usage_policy(row.usage_policy));
      sound_policies.insert(row.usage_policy);
    }
    const KeyStatus status = effective_status(names.status, row.expires_at, now);
    if (unlocked && status == KeyStatus::Expired && may_expire(names.status)) {
      // The expiry is recorded: through the whole record, as every other reader does it.
      TW_TRY_ASSIGN(std::optional<rows::KeyRecordRow> whole,
                    map_error(rows::get_key_record(m_store.connection(), vault_id, row.id), from_storage));
      if (!whole.has_value()) {
        return std::unexpected(TarnwellError::of(ErrorCode::KeyNotFound));
      }
      TW_TRY_ASSIGN(KeyRecord record, KeyRecord::parse(std::move(*whole)));
      TW_TRY_ASSIGN(KeyView view, key_view(std::move(record)));
      views.push_back(std::move(view));
      continue;
    }
    TW_TRY_ASSIGN(KeyView view,
                  view_of(std::move(row), vault_id, names, status, unlocked ? &*m_keys : nullptr, identity_id));
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace tarnwell::core
