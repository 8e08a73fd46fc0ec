/*
 * Reads and writes the vault's tables through SQL texts fixed at compile time. For the record
 * types a lambda ties the fields in column order, and for_each_field walks that tuple with a
 * ColumnReader to fill a record from a row or with a ParamBinder to bind one to an insert. Reads
 * prepare a statement and pass it on to first_row, all_rows or single_integer; updates that must
 * hit a row go through run_update. No state is kept between calls, so making several of them
 * atomic is up to the caller's transaction.
 */
#include "tarnwell/storage/rows.hpp"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "statement.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::storage::rows {
namespace {

// The column lists spliced into statement texts at compile time: the one text substitution
// the row layer makes, so no statement is ever assembled at run time.
#define TW_VAULT_COLS \
  "id, format_version, created_at, identity_key_id, max_audit_seq, max_checkpoint_seq, state_mac"
#define TW_KEY_COLS                                                                                           \
  "id, vault_id, label_ct, description_ct, key_type, algorithm, purpose, public_key, private_key_ct, "       \
  "pkek_wrapped, hardware_reference, platform_reference, created_at, activated_at, last_used_at, expires_at, " \
  "rotated_at, revoked_at, destroyed_at, status, origin, export_policy, usage_policy, parent_key_id, "        \
  "supersedes_key_id, fingerprint, metadata_ct, version, record_mac"
// The lists exist twice because adjacent literals can be joined by the preprocessor's macros but
// not by a string_view constant. These checks stop the build when the public constant and the
// spliced text drift apart.
static_assert(VAULT_COLS == TW_VAULT_COLS);
static_assert(KEY_COLS == TW_KEY_COLS);

constexpr const char* k_vault_count = "SELECT COUNT(*) FROM vault";
constexpr const char* k_get_vault = "SELECT " TW_VAULT_COLS " FROM vault ORDER BY created_at, id LIMIT 1";
constexpr const char* k_get_key_record = "SELECT " TW_KEY_COLS " FROM key_records WHERE vault_id = ?1 AND id = ?2";
// The unique index on (vault_id, fingerprint) lets at most one row match, so no LIMIT is needed.
constexpr const char* k_get_key_by_fingerprint =
    "SELECT " TW_KEY_COLS " FROM key_records WHERE vault_id = ?1 AND fingerprint = ?2";
constexpr const char* k_list_key_records =
    "SELECT " TW_KEY_COLS " FROM key_records WHERE vault_id = ?1 ORDER BY created_at, id";
// Without the columns of key material the rows a listing sorts are a fraction of a whole
// record, so the sort stays in memory for many more keys before it spills to a file. The
// table is read in its own order rather than through an index on vault_id: every row of a
// vault file belongs to its one vault, and seeking each row from the index read the
// table's pages out of order (a 10,000-key listing took 1.4 times as long that way).
#define TW_KEY_LISTING_COLS                                                                                   \
  "id, label_ct, description_ct, algorithm, purpose, created_at, activated_at, last_used_at, expires_at, "      \
  "rotated_at, revoked_at, destroyed_at, status, origin, export_policy, usage_policy, supersedes_key_id, "      \
  "fingerprint, private_key_ct IS NOT NULL"
// Shared by both listing statements, so the filter and the order cannot differ between them.
#define TW_KEY_LISTING_FROM " FROM key_records NOT INDEXED WHERE vault_id = ?1 ORDER BY created_at, id"
// This text and the plain one below must agree position by position, since both are read through
// key_listing_fields. The plain one puts NULL in columns 1 and 2, which arrive as empty optionals.
// The field count check further down covers TW_KEY_LISTING_COLS alone, so a column added there has
// to be added to the plain text by hand.
constexpr const char* k_list_key_listings_sealed = "SELECT " TW_KEY_LISTING_COLS TW_KEY_LISTING_FROM;
// The same columns with the sealed ones never read.
constexpr const char* k_list_key_listings_plain =
    "SELECT id, NULL, NULL, algorithm, purpose, created_at, activated_at, last_used_at, expires_at, rotated_at, "
    "revoked_at, destroyed_at, status, origin, export_policy, usage_policy, supersedes_key_id, fingerprint, "
    "private_key_ct IS NOT NULL" TW_KEY_LISTING_FROM;
constexpr const char* k_count_key_records = "SELECT COUNT(*) FROM key_records WHERE vault_id = ?1";
// The three conditions match the columns of idx_unlock_envelopes_vault in order. The comparison
// with 'active' is case-sensitive, so an envelope with another spelling of the status is left out.
constexpr const char* k_active_envelopes =
    "SELECT id, vault_id, kind, salt, kdf_params, wrapped_vmk, created_at, updated_at, status\n"
    "  FROM unlock_envelopes WHERE vault_id = ?1 AND kind = ?2 AND status = 'active'";
// The inner query runs against the domain of each outer row: with versions 1, 2 and 3 of a domain
// it gives 3, and just that row passes. The primary key (vault_id, domain, version) rules out two
// rows with the same highest version. No order among the domains is promised.
constexpr const char* k_latest_domain_keys =
    "SELECT domain, version, wrapped_key FROM domain_keys d\n"
    "  WHERE vault_id = ?1 AND version = (\n"
    "    SELECT MAX(version) FROM domain_keys WHERE vault_id = d.vault_id AND domain = d.domain\n"
    "  )";
// Over the whole table: seq is unique across it, whichever vault an event names.
constexpr const char* k_next_audit_seq = "SELECT COALESCE(MAX(seq), 0) + 1 FROM audit_events";
// vault_id is NOT NULL in this table, so the <> comparison cannot silently skip an event for
// having no vault.
constexpr const char* k_first_foreign_audit_seq =
    "SELECT seq FROM audit_events WHERE vault_id <> ?1 ORDER BY seq LIMIT 1";
constexpr const char* k_latest_audit_event =
    "SELECT seq, vault_id, ts, event_type, details, prev_hash, hash\n"
    "  FROM audit_events WHERE vault_id = ?1 ORDER BY seq DESC LIMIT 1";
// The bound is inclusive: an event whose seq equals ?2 is part of the result.
constexpr const char* k_list_audit_events =
    "SELECT seq, vault_id, ts, event_type, details, prev_hash, hash\n"
    "  FROM audit_events WHERE vault_id = ?1 AND seq >= ?2 ORDER BY seq";
// The inner query picks from the end and the outer one restores ascending order: for events 1 to
// 10 and a count of 3 it takes 10, 9, 8 and returns 8, 9, 10. SQLite reads a negative LIMIT as no
// limit, so a negative count gives the whole chain, while 0 gives nothing.
constexpr const char* k_tail_audit_events =
    "SELECT seq, vault_id, ts, event_type, details, prev_hash, hash FROM\n"
    "  (SELECT * FROM audit_events WHERE vault_id = ?1 ORDER BY seq DESC LIMIT ?2)\n"
    "  ORDER BY seq";
// upto_seq is not unique, so the order of two checkpoints with the same value is left to the
// engine.
constexpr const char* k_list_checkpoints =
    "SELECT id, vault_id, upto_seq, chain_hash, statement, signature, signer_key_id, created_at\n"
    "  FROM audit_checkpoints WHERE vault_id = ?1 ORDER BY upto_seq";
// MAX over no rows is NULL, though the query still gives one row. COALESCE turns that NULL into 0,
// which single_integer can read as an integer.
constexpr const char* k_latest_checkpoint_seq =
    "SELECT COALESCE(MAX(upto_seq), 0) FROM audit_checkpoints WHERE vault_id = ?1";

constexpr const char* k_insert_vault = "INSERT INTO vault (" TW_VAULT_COLS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Key id and state_mac change in one statement, so no reader can find the new id beside the old
// state_mac.
constexpr const char* k_set_vault_identity_key =
    "UPDATE vault SET identity_key_id = ?2, state_mac = ?3 WHERE id = ?1";
// As with the identity key, the marks and state_mac are replaced together; the vault's other
// columns keep their values.
constexpr const char* k_update_vault_marks =
    "UPDATE vault SET max_audit_seq = ?2, max_checkpoint_seq = ?3, state_mac = ?4 WHERE id = ?1";
constexpr const char* k_insert_envelope =
    "INSERT INTO unlock_envelopes (id, vault_id, kind, salt, kdf_params, wrapped_vmk, created_at, updated_at, "
    "status)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The primary key refuses a second row for the same vault, domain and version, so a new key for a
// domain needs a new version number.
constexpr const char* k_insert_domain_key =
    "INSERT INTO domain_keys (vault_id, domain, version, wrapped_key, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* k_insert_key_record =
    "INSERT INTO key_records (" TW_KEY_COLS ")\n"
    "  VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,"
    "?28,?29)";
// The parameters do not follow key_fields: ?1 and ?16 pick the row and ?2 to ?15 are the new
// values. The matching argument list is in update_key_record, and the two have to be changed
// together. Each listed column is overwritten, so the record passed in should start from one that
// was read, not from defaults.
constexpr const char* k_update_key_record =
    "UPDATE key_records SET\n"
    "  status = ?2, activated_at = ?3, last_used_at = ?4, expires_at = ?5,\n"
    "  rotated_at = ?6, revoked_at = ?7, destroyed_at = ?8,\n"
    "  supersedes_key_id = ?9, private_key_ct = ?10, pkek_wrapped = ?11,\n"
    "  export_policy = ?12, usage_policy = ?13, version = ?14, record_mac = ?15\n"
    "  WHERE id = ?1 AND vault_id = ?16";
constexpr const char* k_touch_key_last_used = "UPDATE key_records SET last_used_at = ?2 WHERE id = ?1";
constexpr const char* k_insert_revocation =
    "INSERT INTO revocation_records (id, vault_id, key_id, reason, revoked_at, statement, signature, "
    "signer_key_id)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// seq is supplied rather than left to AUTOINCREMENT. A number already in use violates the primary
// key, so the insert fails instead of replacing an event.
constexpr const char* k_insert_audit_event =
    "INSERT INTO audit_events (seq, vault_id, ts, event_type, details, prev_hash, hash)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* k_insert_checkpoint =
    "INSERT INTO audit_checkpoints (id, vault_id, upto_seq, chain_hash, statement, signature, signer_key_id, "
    "created_at)\n"
    "  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

#undef TW_VAULT_COLS
#undef TW_KEY_COLS

constexpr std::string_view k_duplicate_key = "a key with this fingerprint already exists in the vault";

// Each record's fields in column order, for both reading and binding, so that the two
// directions cannot disagree about positions.
constexpr auto vault_fields = [](auto& r) {
  // `auto&` accepts a mutable or a const record, and std::tie yields references, so the one lambda
  // serves for writing into a record and for reading from it. The order must follow the column
  // list; the checks below compare counts, so two swapped fields of the same type would still
  // compile.
  return std::tie(r.id, r.format_version, r.created_at, r.identity_key_id, r.max_audit_seq, r.max_checkpoint_seq,
                  r.state_mac);
};
constexpr auto key_fields = [](auto& r) {
  // A field's index here is its result column on reads, and one more than that is its parameter on
  // the insert: label_ct at index 2 is column 2 and ?3.
  return std::tie(r.id, r.vault_id, r.label_ct, r.description_ct, r.key_type, r.algorithm, r.purpose, r.public_key,
                  r.private_key_ct, r.pkek_wrapped, r.hardware_reference, r.platform_reference, r.created_at,
                  r.activated_at, r.last_used_at, r.expires_at, r.rotated_at, r.revoked_at, r.destroyed_at, r.status,
                  r.origin, r.export_policy, r.usage_policy, r.parent_key_id, r.supersedes_key_id, r.fingerprint,
                  r.metadata_ct, r.version, r.record_mac);
};
constexpr auto key_listing_fields = [](auto& r) {
  // Used for reading. The last field takes the value of "private_key_ct IS NOT NULL", which SQLite
  // gives as the integer 0 or 1, so the material itself is never copied into the listing.
  return std::tie(r.id, r.label_ct, r.description_ct, r.algorithm, r.purpose, r.created_at, r.activated_at,
                  r.last_used_at, r.expires_at, r.rotated_at, r.revoked_at, r.destroyed_at, r.status, r.origin,
                  r.export_policy, r.usage_policy, r.supersedes_key_id, r.fingerprint, r.has_private_key);
};
constexpr auto envelope_fields = [](auto& r) {
  // Must match both k_active_envelopes and k_insert_envelope. No compile-time check covers this
  // list, so a new column means changing all three places.
  return std::tie(r.id, r.vault_id, r.kind, r.salt, r.kdf_params, r.wrapped_vmk, r.created_at, r.updated_at,
                  r.status);
};
// Used for reading only; insert_domain_key takes its values as separate arguments, including the
// created_at that is not read back.
constexpr auto domain_key_fields = [](auto& r) { return std::tie(r.domain, r.version, r.wrapped_key); };
constexpr auto event_fields = [](auto& r) {
  // Three selects and the insert of audit events depend on this order.
  return std::tie(r.seq, r.vault_id, r.ts, r.event_type, r.details, r.prev_hash, r.hash);
};
constexpr auto checkpoint_fields = [](auto& r) {
  return std::tie(r.id, r.vault_id, r.upto_seq, r.chain_hash, r.statement, r.signature, r.signer_key_id,
                  r.created_at);
};
constexpr auto revocation_fields = [](auto& r) {
  // Used for binding alone; its order is that of the columns in k_insert_revocation.
  return std::tie(r.id, r.vault_id, r.key_id, r.reason, r.revoked_at, r.statement, r.signature, r.signer_key_id);
};

constexpr std::size_t column_count(std::string_view list) {
  // Counts commas and adds one: the six commas of VAULT_COLS give 7. This holds as long as no
  // listed expression contains a comma of its own, such as a function call with two arguments.
  return static_cast<std::size_t>(std::ranges::count(list, ',')) + 1;
}
// The call to `fields` sits inside decltype and is never evaluated, so the tuple size is known at
// compile time without building a Row.
template <class Row, class Fields>
constexpr std::size_t field_count(Fields fields) {
  return std::tuple_size_v<decltype(fields(std::declval<Row&>()))>;
}
// A column added to one of these three lists without its field, or the reverse, stops the build
// here instead of shifting the later values by one position at run time.
static_assert(field_count<VaultRow>(vault_fields) == column_count(VAULT_COLS));
static_assert(field_count<KeyRecordRow>(key_fields) == column_count(KEY_COLS));
static_assert(field_count<KeyListingRow>(key_listing_fields) == column_count(TW_KEY_LISTING_COLS));

// Applies `op` to each element of `fields` in order, stopping at the first error.
template <class Tuple, class Op>
std::expected<void, StorageError> for_each_field(Tuple fields, Op op) {
  // Starts out as success, which is the answer for an empty tuple; prepare relies on that when it
  // is called without parameters.
  std::expected<void, StorageError> result;
  // A fold over && runs strictly left to right and stops at the first false. Both matter: the
  // operations count positions as they go, and no field after a failed one is touched. The fold's
  // own bool is dropped because `result` already holds the outcome.
  std::apply([&](auto&... field) { std::ignore = ((result = op(field), result.has_value()) && ...); }, fields);
  return result;
}

// Column i of the current row into field i; strict, nothing is coerced.
class ColumnReader {
 public:
  // Keeps a reference to the statement, so it must not outlive it. One reader serves one row, as
  // its column counter is never set back.
  explicit ColumnReader(const Statement& stmt) : m_stmt(stmt) {}
  // The type of the field selects the overload, and with it the getter: a plain field demands a
  // value, while an optional one also accepts NULL. Changing a record field's type therefore
  // changes what is accepted from the database.
  std::expected<void, StorageError> operator()(std::string& f) { return take(f, m_stmt.text(m_col++)); }
  std::expected<void, StorageError> operator()(std::optional<std::string>& f) {
    return take(f, m_stmt.optional_text(m_col++));
  }
  std::expected<void, StorageError> operator()(std::int64_t& f) { return take(f, m_stmt.integer(m_col++)); }
  std::expected<void, StorageError> operator()(std::optional<std::int64_t>& f) {
    return take(f, m_stmt.optional_integer(m_col++));
  }
  std::expected<void, StorageError> operator()(Bytes& f) { return take(f, m_stmt.bytes(m_col++)); }
  std::expected<void, StorageError> operator()(std::optional<Bytes>& f) {
    return take(f, m_stmt.optional_bytes(m_col++));
  }

 private:
  // T is deduced from both arguments and must agree, so a getter whose type differs from the
  // field's does not compile. On an error the field keeps its former value.
  template <class T>
  static std::expected<void, StorageError> take(T& field, std::expected<T, StorageError>&& value) {
    TW_TRY_ASSIGN(field, std::move(value));
    return {};
  }
  const Statement& m_stmt;
  // Counts from 0, as SQLite numbers result columns.
  int m_col = 0;
};

// Field i into parameter ?i+1.
class ParamBinder {
 public:
  // SQLite numbers parameters from 1, unlike result columns, hence the default for `first`.
  explicit ParamBinder(Statement& stmt, int first = 1) : m_stmt(stmt), m_next(first) {}
  template <class T>
  std::expected<void, StorageError> operator()(const T& field) {
    return m_stmt.bind(m_next++, field);
  }

 private:
  Statement& m_stmt;
  int m_next;
};

// Call it only after step has reported a row. If a column fails to map, the half-filled record is
// dropped and the error returned, so callers never see a partial one.
template <class Row, class Fields>
std::expected<Row, StorageError> map_row(const Statement& stmt, Fields fields) {
  Row row;
  TW_TRY(for_each_field(fields(row), ColumnReader(stmt)));
  return row;
}

// Binds from ?1 upwards, which is why the insert texts number their placeholders in field order.
template <class Row, class Fields>
std::expected<void, StorageError> bind_row(Statement& stmt, const Row& row, Fields fields) {
  return for_each_field(fields(row), ParamBinder(stmt));
}

// Prepares `sql` and binds `params` to ?1, ?2, … in order.
template <class... Params>
std::expected<Statement, StorageError> prepare(Connection conn, const char* sql, const Params&... params) {
  // With no parameters this just prepares the statement; the record inserts use it that way and
  // bind through bind_row afterwards.
  TW_TRY_ASSIGN(Statement stmt, Statement::prepare(conn, sql));
  TW_TRY(for_each_field(std::tie(params...), ParamBinder(stmt)));
  return stmt;
}

// Takes a single step and leaves further rows unread, so it suits queries limited to one row by a
// LIMIT or a unique key. A missing row is a success holding an empty optional, distinct from an
// error.
template <class Row, class Fields>
std::expected<std::optional<Row>, StorageError> first_row(Statement& stmt, Fields fields) {
  TW_TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) {
    return std::optional<Row>();
  }
  TW_TRY_ASSIGN(Row row, map_row<Row>(stmt, fields));
  return std::optional<Row>(std::move(row));
}

// Every row a statement gives; `expected_rows` is room made ahead, a hint only.
template <class Row, class Fields>
std::expected<std::vector<Row>, StorageError> all_rows(Statement& stmt, Fields fields, std::size_t expected_rows = 0) {
  // The result is complete or absent: when a step or a mapping fails midway, the rows gathered so
  // far are discarded along with it.
  std::vector<Row> out;
  out.reserve(expected_rows);
  for (;;) {
    TW_TRY_ASSIGN(const bool has_row, stmt.step());
    if (!has_row) {
      return out;
    }
    TW_TRY_ASSIGN(Row row, map_row<Row>(stmt, fields));
    out.push_back(std::move(row));
  }
}

// Meant for aggregate queries such as COUNT and COALESCE(MAX(...), 0), which give one row even
// over an empty table. That is why a missing row counts as an engine error here and not as "none".
std::expected<std::int64_t, StorageError> single_integer(Statement& stmt) {
  TW_TRY_ASSIGN(const bool has_row, stmt.step());
  if (!has_row) {
    return std::unexpected(StorageError::sqlite("the query returned no row"));
  }
  return stmt.integer(0);
}

// Runs an update and reports NotFound with `what` when it changed no row.
std::expected<void, StorageError> run_update(Statement& stmt, std::string what) {
  TW_TRY(stmt.run());
  // SQLite counts a row matched by the WHERE clause as changed even if its new values equal the
  // old ones, so repeating an update is not mistaken for a missing row.
  if (stmt.changes() == 0) {
    return std::unexpected(StorageError::not_found(std::move(what)));
  }
  return {};
}

}  // namespace

std::expected<std::int64_t, StorageError> vault_count(Connection conn) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_vault_count));
  return single_integer(stmt);
}

std::expected<std::optional<VaultRow>, StorageError> get_vault(Connection conn) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_get_vault));
  return first_row<VaultRow>(stmt, vault_fields);
}

std::expected<std::optional<KeyRecordRow>, StorageError> get_key_record(Connection conn, std::string_view vault_id,
                                                                        std::string_view key_id) {
  // Both ids must match, so a key that exists under another vault is reported as none.
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_get_key_record, vault_id, key_id));
  return first_row<KeyRecordRow>(stmt, key_fields);
}

std::expected<std::optional<KeyRecordRow>, StorageError> get_key_by_fingerprint(Connection conn,
                                                                                std::string_view vault_id,
                                                                                std::string_view fingerprint) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_get_key_by_fingerprint, vault_id, fingerprint));
  return first_row<KeyRecordRow>(stmt, key_fields);
}

std::expected<std::vector<KeyRecordRow>, StorageError> list_key_records(Connection conn, std::string_view vault_id) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_list_key_records, vault_id));
  return all_rows<KeyRecordRow>(stmt, key_fields);
}

std::expected<std::vector<KeyListingRow>, StorageError> list_key_listings(Connection conn, std::string_view vault_id,
                                                                         SealedText sealed) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, sealed == SealedText::Read ? k_list_key_listings_sealed
                                                                         : k_list_key_listings_plain,
                                        vault_id));
  // The count, from the index, is only room made ahead: a list grown row by row copies
  // itself at every doubling into memory the process touches for the first time (a
  // quarter of a 10,000-key listing). A row added meanwhile costs one more copy, no more.
  TW_TRY_ASSIGN(Statement count, prepare(conn, k_count_key_records, vault_id));
  // Although the number is a hint, a failure of the count query fails the whole listing.
  TW_TRY_ASSIGN(const std::int64_t rows, single_integer(count));
  // The clamp keeps a negative number from turning into a huge size_t, for which reserve would
  // throw.
  return all_rows<KeyListingRow>(stmt, key_listing_fields, static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
}

std::expected<std::vector<EnvelopeRow>, StorageError> active_envelopes(Connection conn, std::string_view vault_id,
                                                                       std::string_view kind) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_active_envelopes, vault_id, kind));
  return all_rows<EnvelopeRow>(stmt, envelope_fields);
}

std::expected<std::vector<DomainKeyRow>, StorageError> latest_domain_keys(Connection conn,
                                                                          std::string_view vault_id) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_latest_domain_keys, vault_id));
  return all_rows<DomainKeyRow>(stmt, domain_key_fields);
}

std::expected<std::int64_t, StorageError> next_audit_seq(Connection conn) {
  // The number is computed, not reserved. Call this and insert_audit_event within one immediate
  // transaction; otherwise two writers can get the same number, and the second insert fails on the
  // primary key.
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_next_audit_seq));
  return single_integer(stmt);
}

std::expected<std::optional<std::int64_t>, StorageError> first_foreign_audit_seq(Connection conn,
                                                                                  std::string_view vault_id) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_first_foreign_audit_seq, vault_id));
  // Steps the statement itself because the result is a bare integer: first_row needs a record type
  // with its fields, and single_integer would turn "no foreign event" into an error.
  TW_TRY_ASSIGN(const bool row, stmt.step());
  if (!row) {
    return std::nullopt;
  }
  return stmt.integer(0);
}

std::expected<std::int64_t, StorageError> latest_checkpoint_seq(Connection conn, std::string_view vault_id) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_latest_checkpoint_seq, vault_id));
  return single_integer(stmt);
}

std::expected<std::optional<AuditEventRow>, StorageError> latest_audit_event(Connection conn,
                                                                             std::string_view vault_id) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_latest_audit_event, vault_id));
  return first_row<AuditEventRow>(stmt, event_fields);
}

std::expected<std::vector<AuditEventRow>, StorageError> list_audit_events(Connection conn, std::string_view vault_id,
                                                                          std::int64_t first_seq) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_list_audit_events, vault_id, first_seq));
  return all_rows<AuditEventRow>(stmt, event_fields);
}

std::expected<std::vector<AuditEventRow>, StorageError> tail_audit_events(Connection conn, std::string_view vault_id,
                                                                          std::int64_t count) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_tail_audit_events, vault_id, count));
  return all_rows<AuditEventRow>(stmt, event_fields);
}

std::expected<std::vector<CheckpointRow>, StorageError> list_checkpoints(Connection conn, std::string_view vault_id) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_list_checkpoints, vault_id));
  return all_rows<CheckpointRow>(stmt, checkpoint_fields);
}

std::expected<void, StorageError> insert_vault(Connection conn, const VaultRow& row) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_insert_vault));
  TW_TRY(bind_row(stmt, row, vault_fields));
  return stmt.run();
}

std::expected<void, StorageError> set_vault_identity_key(Connection conn, std::string_view vault_id,
                                                         std::string_view identity_key_id,
                                                         std::span<const std::uint8_t> state_mac) {
  // The arguments become ?1, ?2 and ?3 by position, so their order must follow the numbers in the
  // statement text and not the order of its SET clause.
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_set_vault_identity_key, vault_id, identity_key_id, state_mac));
  return run_update(stmt, fmt::format("vault {}", vault_id));
}

std::expected<void, StorageError> update_vault_marks(Connection conn, std::string_view vault_id,
                                                     std::int64_t max_audit_seq, std::int64_t max_checkpoint_seq,
                                                     std::span<const std::uint8_t> state_mac) {
  // The marks are stored as passed and are not compared with the values already in the row.
  TW_TRY_ASSIGN(Statement stmt,
                prepare(conn, k_update_vault_marks, vault_id, max_audit_seq, max_checkpoint_seq, state_mac));
  return run_update(stmt, fmt::format("vault {}", vault_id));
}

std::expected<void, StorageError> insert_envelope(Connection conn, const EnvelopeRow& row) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_insert_envelope));
  TW_TRY(bind_row(stmt, row, envelope_fields));
  return stmt.run();
}

std::expected<void, StorageError> insert_domain_key(Connection conn, std::string_view vault_id,
                                                    std::string_view domain, std::int64_t version,
                                                    std::span<const std::uint8_t> wrapped_key,
                                                    std::int64_t created_at) {
  TW_TRY_ASSIGN(Statement stmt,
                prepare(conn, k_insert_domain_key, vault_id, domain, version, wrapped_key, created_at));
  return stmt.run();
}

std::expected<void, StorageError> insert_key_record(Connection conn, const KeyRecordRow& row) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_insert_key_record));
  TW_TRY(bind_row(stmt, row, key_fields));
  // The outcome is kept instead of returned at once, because a failure must first be sorted: a
  // constraint violation gets the fixed sentence, and anything else goes back unchanged.
  auto done = stmt.run();
  if (!done.has_value() && stmt.constraint_failed()) {
    return std::unexpected(StorageError::constraint(std::string(k_duplicate_key)));
  }
  return done;
}

std::expected<void, StorageError> update_key_record(Connection conn, const KeyRecordRow& row) {
  // Sixteen values by position: row.id is ?1, status ?2, and so on to record_mac as ?15, with
  // vault_id last as ?16. Neighbours such as rotated_at and revoked_at have the same type, so
  // swapping them would compile and store each in the other's column. version is written but not
  // compared with the stored one, so reading a record and updating it belong in one transaction.
  TW_TRY_ASSIGN(Statement stmt,
                prepare(conn, k_update_key_record, row.id, row.status, row.activated_at, row.last_used_at,
                        row.expires_at, row.rotated_at, row.revoked_at, row.destroyed_at, row.supersedes_key_id,
                        row.private_key_ct, row.pkek_wrapped, row.export_policy, row.usage_policy, row.version,
                        row.record_mac, row.vault_id));
  return run_update(stmt, fmt::format("key record {}", row.id));
}

std::expected<void, StorageError> touch_key_last_used(Connection conn, std::string_view key_id, std::int64_t time) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_touch_key_last_used, key_id, time));
  // Returns the plain result of run instead of going through run_update, which is what lets an
  // unknown key id pass as success.
  return stmt.run();
}

std::expected<void, StorageError> insert_revocation(Connection conn, const RevocationRow& row) {
  // A repeated id violates the primary key and comes back as the engine's own error; the
  // translation to Constraint is done for key records alone.
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_insert_revocation));
  TW_TRY(bind_row(stmt, row, revocation_fields));
  return stmt.run();
}

std::expected<void, StorageError> insert_audit_event(Connection conn, const AuditEventRow& row) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_insert_audit_event));
  // Stores seq, prev_hash and hash exactly as the record gives them; neither the link to the
  // preceding event nor the hash is computed or checked here.
  TW_TRY(bind_row(stmt, row, event_fields));
  return stmt.run();
}

std::expected<void, StorageError> insert_checkpoint(Connection conn, const CheckpointRow& row) {
  TW_TRY_ASSIGN(Statement stmt, prepare(conn, k_insert_checkpoint));
  // upto_seq is likewise taken from the record, without looking up whether an event with that
  // number exists.
  TW_TRY(bind_row(stmt, row, checkpoint_fields));
  return stmt.run();
}

}  // namespace tarnwell::storage::rows
