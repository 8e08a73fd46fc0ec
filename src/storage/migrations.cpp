/*
 * Brings a vault file's schema up to date by running numbered SQL scripts in order and noting each
 * version in schema_migrations. apply_migrations first asks all_applied, which only reads, and
 * returns at once when the table records the whole list. Otherwise it makes the bookkeeping table
 * and hands the entries one by one to apply, which checks, takes the write lock, checks again, and
 * commits script and record together. The connection must not already be inside a transaction when
 * a migration is due, because SQLite refuses a BEGIN within another.
 */
#include "migrations.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "statement.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::storage {
namespace {

// One schema step. `version` is the number stored in schema_migrations; `sql` may hold several
// statements and carries no BEGIN or COMMIT of its own, since apply wraps it in a transaction.
struct Migration {
  std::int64_t version;
  const char* sql;
};

// Applied in this order and recorded by version: never edit, reorder or remove an entry;
// a schema change is a new migration at the end.
constexpr std::array<Migration, 2> k_migrations{{
    {1, R"sql(
CREATE TABLE vault (
  id TEXT PRIMARY KEY,
  format_version INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  identity_key_id TEXT
);
CREATE TABLE unlock_envelopes (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vault(id),
  kind TEXT NOT NULL,
  salt BLOB NOT NULL,
  kdf_params TEXT NOT NULL,
  wrapped_vmk BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'active'
);
CREATE INDEX idx_unlock_envelopes_vault ON unlock_envelopes(vault_id, kind, status);
CREATE TABLE domain_keys (
  vault_id TEXT NOT NULL REFERENCES vault(id),
  domain TEXT NOT NULL,
  version INTEGER NOT NULL,
  wrapped_key BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (vault_id, domain, version)
);
CREATE TABLE key_records (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vault(id),
  label_ct BLOB,
  description_ct BLOB,
  key_type TEXT NOT NULL,
  algorithm TEXT NOT NULL,
  purpose TEXT NOT NULL,
  public_key BLOB NOT NULL,
  private_key_ct BLOB,
  pkek_wrapped BLOB,
  hardware_reference TEXT,
  platform_reference TEXT,
  created_at INTEGER NOT NULL,
  activated_at INTEGER,
  last_used_at INTEGER,
  expires_at INTEGER,
  rotated_at INTEGER,
  revoked_at INTEGER,
  destroyed_at INTEGER,
  status TEXT NOT NULL,
  origin TEXT NOT NULL,
  export_policy TEXT NOT NULL,
  usage_policy TEXT NOT NULL,
  parent_key_id TEXT,
  supersedes_key_id TEXT,
  fingerprint TEXT NOT NULL,
  metadata_ct BLOB,
  version INTEGER NOT NULL
);
CREATE INDEX idx_key_records_vault_status ON key_records(vault_id, status);
CREATE UNIQUE INDEX idx_key_records_fingerprint ON key_records(vault_id, fingerprint);
CREATE TABLE revocation_records (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL REFERENCES vault(id),
  key_id TEXT NOT NULL REFERENCES key_records(id),
  reason TEXT NOT NULL,
  revoked_at INTEGER NOT NULL,
  statement TEXT NOT NULL,
  signature BLOB NOT NULL,
  signer_key_id TEXT NOT NULL
);
CREATE INDEX idx_revocations_key ON revocation_records(key_id);
CREATE TABLE audit_events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  vault_id TEXT NOT NULL,
  ts INTEGER NOT NULL,
  event_type TEXT NOT NULL,
  details TEXT NOT NULL,
  prev_hash BLOB NOT NULL,
  hash BLOB NOT NULL
);
CREATE TABLE audit_checkpoints (
  id TEXT PRIMARY KEY,
  vault_id TEXT NOT NULL,
  upto_seq INTEGER NOT NULL,
  chain_hash BLOB NOT NULL,
  statement TEXT NOT NULL,
  signature BLOB NOT NULL,
  signer_key_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX idx_checkpoints_vault ON audit_checkpoints(vault_id, upto_seq);
)sql"},
    {2, R"sql(
ALTER TABLE key_records ADD COLUMN record_mac BLOB;
ALTER TABLE vault ADD COLUMN state_mac BLOB;
ALTER TABLE vault ADD COLUMN max_audit_seq INTEGER NOT NULL DEFAULT 0;
ALTER TABLE vault ADD COLUMN max_checkpoint_seq INTEGER NOT NULL DEFAULT 0;
)sql"},
}};

// Needs schema_migrations to exist, or the prepare fails. EXISTS gives one row holding 0 or 1
// either way, so a version that was never recorded is a plain false and a missing row is an engine
// failure.
std::expected<bool, StorageError> is_applied(Connection conn, std::int64_t version) {
  TW_TRY_ASSIGN(Statement stmt, Statement::prepare(conn, "SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version = ?1)"));
  TW_TRY(stmt.bind(1, version));
  TW_TRY_ASSIGN(const bool row, stmt.step());
  if (!row) {
    return std::unexpected(StorageError::sqlite("no result from the migration check"));
  }
  TW_TRY_ASSIGN(const std::int64_t exists, stmt.integer(0));
  return exists != 0;
}

// strftime gives the Unix time as text, which the INTEGER column turns into a number. The version
// is the primary key, so recording the same one twice fails.
std::expected<void, StorageError> record(Connection conn, std::int64_t version) {
  TW_TRY_ASSIGN(Statement stmt, Statement::prepare(conn, "INSERT INTO schema_migrations (version, applied_at) "
                                                         "VALUES (?1, strftime('%s','now'))"));
  TW_TRY(stmt.bind(1, version));
  return stmt.run();
}

// The first check runs without the write lock, so a migration already in place costs one read. A
// failed check or script is reported as Migration with its version; errors from BEGIN, from the
// bookkeeping insert and from COMMIT are passed on as they are.
std::expected<void, StorageError> apply(Connection conn, const Migration& m) {
  auto applied = is_applied(conn, m.version);
  if (!applied.has_value()) {
    return std::unexpected(StorageError::migration(m.version));
  }
  if (*applied) {
    return {};
  }
  // Immediate, so that another process migrating the same new file is waited for instead of
  // failing at once; the check is repeated under the lock, since that one may have applied
  // the migration meanwhile.
  TW_TRY(execute_batch(conn, "BEGIN IMMEDIATE"));
  // Whatever fails below, the migration and its bookkeeping row must vanish together.
  auto undo = [conn](StorageError e) {
    // SQLite ends the transaction by itself on some errors, such as a full disk, and a ROLLBACK
    // would then fail for want of one.
    if (in_transaction(conn)) {
      std::ignore = execute_batch(conn, "ROLLBACK");  // the original failure is what matters
    }
    return std::unexpected(std::move(e));
  };
  applied = is_applied(conn, m.version);
  if (!applied.has_value()) {
    return undo(StorageError::migration(m.version));
  }
  if (*applied) {
    // Nothing has been written at this point; the COMMIT just gives back the lock.
    return execute_batch(conn, "COMMIT");
  }
  // SQLite runs schema changes inside transactions, so if the third ALTER of a script fails, the
  // rollback also removes the columns added by the first two.
  if (!execute_batch(conn, m.sql).has_value()) {
    return undo(StorageError::migration(m.version));
  }
  if (auto r = record(conn, m.version); !r.has_value()) {
    return undo(std::move(r).error());
  }
  // A COMMIT that fails can leave the transaction open; without undo the connection would keep the
  // lock and refuse the next BEGIN.
  if (auto r = execute_batch(conn, "COMMIT"); !r.has_value()) {
    return undo(std::move(r).error());
  }
  return {};
}

// True when the bookkeeping table exists and records every migration: what every open
// of an existing vault finds, answered by one statement instead of one per migration.
bool all_applied(Connection conn) {
  auto stmt = Statement::prepare(conn, "SELECT version FROM schema_migrations");
  if (!stmt.has_value()) {
    return false;  // no bookkeeping table yet: the full path below makes it
  }
  std::size_t found = 0;
  for (;;) {
    const auto row = stmt->step();
    if (!row.has_value() || !*row) {
      // Reached after the last row and also on a read error. An error counts as "not all applied",
      // which sends the caller down the full path, where failures are returned rather than
      // swallowed.
      return row.has_value() && found == k_migrations.size();
    }
    const auto version = stmt->integer(0);
    if (!version.has_value()) {
      return false;
    }
    // Adds 1 for a version in k_migrations and 0 for an unknown one. With versions 1 and 2 listed
    // here, a table holding 1 alone gives 1 and is incomplete, while one holding 1, 2 and 3 gives
    // 2 and counts as complete.
    found += static_cast<std::size_t>(std::ranges::count(k_migrations, *version, &Migration::version));
  }
}

}  // namespace

std::expected<void, StorageError> apply_migrations(Connection conn) {
  if (all_applied(conn)) {
    return {};
  }
  TW_TRY(execute_batch(conn, "CREATE TABLE IF NOT EXISTS schema_migrations ("
                             " version INTEGER PRIMARY KEY,"
                             " applied_at INTEGER NOT NULL)"));
  // Stops at the first failure. Migrations committed before it stay, so the next call resumes with
  // the one that failed.
  for (const Migration& m : k_migrations) {
    TW_TRY(apply(conn, m));
  }
  return {};
}

}  // namespace tarnwell::storage
