#include "tarnwell/storage/store.hpp"

#include <sqlite3.h>

#include <string>

#include "migrations.hpp"
#include "statement.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::storage {
namespace {

constexpr int k_busy_timeout_ms = 5000;

}  // namespace

void Store::Closer::operator()(::sqlite3* db) const noexcept { ::sqlite3_close_v2(db); }

Store::~Store() = default;

std::expected<Store, StorageError> Store::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(StorageError::sqlite("path contains a NUL byte"));
  }
  ::sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = ::sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Store store(raw);  // owns the handle from here on, even when the open failed
  if (rc != SQLITE_OK) {
    return std::unexpected(
        StorageError::sqlite(raw != nullptr ? ::sqlite3_errmsg(raw) : ::sqlite3_errstr(rc)));
  }
  const Connection conn = store.connection();
  TW_TRY(execute_batch(conn, "PRAGMA foreign_keys = ON"));
  TW_TRY(execute_batch(conn, "PRAGMA secure_delete = ON"));
  if (::sqlite3_busy_timeout(raw, k_busy_timeout_ms) != SQLITE_OK) {
    return std::unexpected(StorageError::sqlite(::sqlite3_errmsg(raw)));
  }
  TW_TRY(execute_batch(conn, "PRAGMA journal_mode = WAL"));
  TW_TRY(execute_batch(conn, "PRAGMA synchronous = FULL"));
  TW_TRY(apply_migrations(conn));
  return store;
}

std::expected<Transaction, StorageError> Store::begin(TransactionKind kind) {
  TW_TRY(execute_batch(connection(), kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(m_db.get());
}

}  // namespace tarnwell::storage
