// The row layer: the only code that holds SQL for the vault's tables. Every function takes
// the store's connection (or a transaction's), runs one fixed prepared statement with
// positional parameters, and maps result rows positionally into plain records. Columns
// cross as text, integer or bytes exactly as stored: no enumeration, JSON or cryptography
// is interpreted here.
//
// Errors: StorageError::Sqlite for every engine failure and every row that does not map (a
// NULL in a required field, another storage class than the field's, text that is not
// UTF-8); StorageError::Constraint only from insert_key_record; StorageError::NotFound only
// from the three updates that say so.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/storage/storage_error.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::storage::rows {

using Bytes = std::vector<std::uint8_t>;

// Column lists of the vault and key record reads and inserts; record fields follow them.
inline constexpr std::string_view VAULT_COLS =
    "id, format_version, created_at, identity_key_id, max_audit_seq, max_checkpoint_seq, state_mac";
inline constexpr std::string_view KEY_COLS =
    "id, vault_id, label_ct, description_ct, key_type, algorithm, purpose, public_key, private_key_ct, "
    "pkek_wrapped, hardware_reference, platform_reference, created_at, activated_at, last_used_at, expires_at, "
    "rotated_at, revoked_at, destroyed_at, status, origin, export_policy, usage_policy, parent_key_id, "
    "supersedes_key_id, fingerprint, metadata_ct, version, record_mac";

// Table vault.
struct VaultRow {
  std::string id;
  std::int64_t format_version = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> identity_key_id;
  std::int64_t max_audit_seq = 0;
  std::int64_t max_checkpoint_seq = 0;
  std::optional<Bytes> state_mac;

  friend bool operator==(const VaultRow&, const VaultRow&) = default;
};

// Table key_records.
struct KeyRecordRow {
  std::string id;
  std::string vault_id;
  std::optional<Bytes> label_ct;
  std::optional<Bytes> description_ct;
  std::string key_type;
  std::string algorithm;
  std::string purpose;
  Bytes public_key;
  std::optional<Bytes> private_key_ct;
  std::optional<Bytes> pkek_wrapped;
  std::optional<std::string> hardware_reference;
  std::optional<std::string> platform_reference;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> activated_at;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> rotated_at;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::int64_t> destroyed_at;
  std::string status;
  std::string origin;
  std::string export_policy;
  std::string usage_policy;
  std::optional<std::string> parent_key_id;
  std::optional<std::string> supersedes_key_id;
  std::string fingerprint;
  std::optional<Bytes> metadata_ct;
  std::int64_t version = 0;
  std::optional<Bytes> record_mac;

  friend bool operator==(const KeyRecordRow&, const KeyRecordRow&) = default;
};

// The columns of key_records that a listing of keys shows: no key material, and the
// sealed label and description only when the listing asks for them.
struct KeyListingRow {
  std::string id;
  std::optional<Bytes> label_ct;
  std::optional<Bytes> description_ct;
  std::string algorithm;
  std::string purpose;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> activated_at;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> rotated_at;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::int64_t> destroyed_at;
  std::string status;
  std::string origin;
  std::string export_policy;
  std::string usage_policy;
  std::optional<std::string> supersedes_key_id;
  std::string fingerprint;
  std::int64_t has_private_key = 0;  // 1 while private_key_ct holds material, else 0

  friend bool operator==(const KeyListingRow&, const KeyListingRow&) = default;
};

// Whether a listing reads the sealed label and description columns.
enum class SealedText : std::uint8_t { Skip, Read };

// Table unlock_envelopes.
struct EnvelopeRow {
  std::string id;
  std::string vault_id;
  std::string kind;
  Bytes salt;
  std::string kdf_params;
  Bytes wrapped_vmk;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string status;

  friend bool operator==(const EnvelopeRow&, const EnvelopeRow&) = default;
};

// A domain key as read back from domain_keys.
struct DomainKeyRow {
  std::string domain;
  std::int64_t version = 0;
  Bytes wrapped_key;

  friend bool operator==(const DomainKeyRow&, const DomainKeyRow&) = default;
};

// Table audit_events.
struct AuditEventRow {
  std::int64_t seq = 0;
  std::string vault_id;
  std::int64_t ts = 0;
  std::string event_type;
  std::string details;
  Bytes prev_hash;
  Bytes hash;

  friend bool operator==(const AuditEventRow&, const AuditEventRow&) = default;
};

// Table audit_checkpoints.
struct CheckpointRow {
  std::string id;
  std::string vault_id;
  std::int64_t upto_seq = 0;
  Bytes chain_hash;
  std::string statement;
  Bytes signature;
  std::string signer_key_id;
  std::int64_t created_at = 0;

  friend bool operator==(const CheckpointRow&, const CheckpointRow&) = default;
};

// Table revocation_records; only ever inserted.
struct RevocationRow {
  std::string id;
  std::string vault_id;
  std::string key_id;
  std::string reason;
  std::int64_t revoked_at = 0;
  std::string statement;
  Bytes signature;
  std::string signer_key_id;

  friend bool operator==(const RevocationRow&, const RevocationRow&) = default;
};

// --- Reads. A result of none means no row matched; it is not an error. ---

// Number of rows in vault.
[[nodiscard]] std::expected<std::int64_t, StorageError> vault_count(Connection conn);
// The earliest-created vault row (ties broken by the smaller id).
[[nodiscard]] std::expected<std::optional<VaultRow>, StorageError> get_vault(Connection conn);
[[nodiscard]] std::expected<std::optional<KeyRecordRow>, StorageError> get_key_record(Connection conn,
                                                                                     std::string_view vault_id,
                                                                                     std::string_view key_id);
[[nodiscard]] std::expected<std::optional<KeyRecordRow>, StorageError> get_key_by_fingerprint(
    Connection conn, std::string_view vault_id, std::string_view fingerprint);
// Every key record of the vault, by creation time then id.
[[nodiscard]] std::expected<std::vector<KeyRecordRow>, StorageError> list_key_records(Connection conn,
                                                                                     std::string_view vault_id);
// The listed columns of every key record of the vault, in list_key_records' order; label_ct
// and description_ct are left empty unless `sealed` is Read.
[[nodiscard]] std::expected<std::vector<KeyListingRow>, StorageError> list_key_listings(Connection conn,
                                                                                       std::string_view vault_id,
                                                                                       SealedText sealed);
// The vault's envelopes of `kind` whose status is "active", in the engine's natural order.
[[nodiscard]] std::expected<std::vector<EnvelopeRow>, StorageError> active_envelopes(Connection conn,
                                                                                    std::string_view vault_id,
                                                                                    std::string_view kind);
// One row per domain of the vault: its highest version.
[[nodiscard]] std::expected<std::vector<DomainKeyRow>, StorageError> latest_domain_keys(Connection conn,
                                                                                       std::string_view vault_id);
// One more than the highest audit sequence number in the file, whichever vault its event
// names (seq is unique across the table); 1 when there are no events.
[[nodiscard]] std::expected<std::int64_t, StorageError> next_audit_seq(Connection conn);
// The lowest sequence number of an event that names another vault than `vault_id`.
[[nodiscard]] std::expected<std::optional<std::int64_t>, StorageError> first_foreign_audit_seq(
    Connection conn, std::string_view vault_id);
// The vault's event with the highest sequence number.
[[nodiscard]] std::expected<std::optional<AuditEventRow>, StorageError> latest_audit_event(Connection conn,
                                                                                          std::string_view vault_id);
// The vault's events from `first_seq` on, ascending.
[[nodiscard]] std::expected<std::vector<AuditEventRow>, StorageError> list_audit_events(Connection conn,
                                                                                       std::string_view vault_id,
                                                                                       std::int64_t first_seq);
// The vault's last `count` events, ascending (the whole chain when it is shorter).
[[nodiscard]] std::expected<std::vector<AuditEventRow>, StorageError> tail_audit_events(Connection conn,
                                                                                       std::string_view vault_id,
                                                                                       std::int64_t count);
// The highest upto_seq of the vault's checkpoints; 0 without any.
[[nodiscard]] std::expected<std::int64_t, StorageError> latest_checkpoint_seq(Connection conn,
                                                                              std::string_view vault_id);
// The vault's checkpoints by ascending upto_seq.
[[nodiscard]] std::expected<std::vector<CheckpointRow>, StorageError> list_checkpoints(Connection conn,
                                                                                      std::string_view vault_id);

// --- Writes. ---

[[nodiscard]] std::expected<void, StorageError> insert_vault(Connection conn, const VaultRow& row);
// NotFound "vault <id>" when no vault row has `vault_id`.
[[nodiscard]] std::expected<void, StorageError> set_vault_identity_key(Connection conn, std::string_view vault_id,
                                                                       std::string_view identity_key_id,
                                                                       std::span<const std::uint8_t> state_mac);
// NotFound "vault <id>" when no vault row has `vault_id`.
[[nodiscard]] std::expected<void, StorageError> update_vault_marks(Connection conn, std::string_view vault_id,
                                                                   std::int64_t max_audit_seq,
                                                                   std::int64_t max_checkpoint_seq,
                                                                   std::span<const std::uint8_t> state_mac);
[[nodiscard]] std::expected<void, StorageError> insert_envelope(Connection conn, const EnvelopeRow& row);
[[nodiscard]] std::expected<void, StorageError> insert_domain_key(Connection conn, std::string_view vault_id,
                                                                  std::string_view domain, std::int64_t version,
                                                                  std::span<const std::uint8_t> wrapped_key,
                                                                  std::int64_t created_at);
// Any constraint failure (the fingerprint unique per vault above all) is Constraint "a key
// with this fingerprint already exists in the vault".
[[nodiscard]] std::expected<void, StorageError> insert_key_record(Connection conn, const KeyRecordRow& row);
// Writes the fifteen changeable columns (status, the six lifecycle times, supersedes_key_id,
// private_key_ct, pkek_wrapped, export_policy, usage_policy, version, record_mac) of the
// record with row.id in row.vault_id; every other field of `row` is ignored. NotFound
// "key record <id>" when that vault holds no such record.
[[nodiscard]] std::expected<void, StorageError> update_key_record(Connection conn, const KeyRecordRow& row);
// Sets last_used_at of the record with `key_id`, in whatever vault; a missing record is not
// an error. The record seal does not cover this column, so it is left alone.
[[nodiscard]] std::expected<void, StorageError> touch_key_last_used(Connection conn, std::string_view key_id,
                                                                    std::int64_t time);
[[nodiscard]] std::expected<void, StorageError> insert_revocation(Connection conn, const RevocationRow& row);
[[nodiscard]] std::expected<void, StorageError> insert_audit_event(Connection conn, const AuditEventRow& row);
[[nodiscard]] std::expected<void, StorageError> insert_checkpoint(Connection conn, const CheckpointRow& row);

}  // namespace tarnwell::storage::rows
