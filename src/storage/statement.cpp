/*
 * Runs SQL through SQLite and turns engine failures into StorageError values. A Statement is
 * prepared, bound, then stepped, and its columns are read while a row is current. Required reads
 * compare the stored class before fetching, since SQLite would otherwise convert the value
 * silently. Error text lives on the connection, which is borrowed here, so it is copied right
 * after the failing call.
 */
#include "statement.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/contracts/utf8.hpp"

namespace tarnwell::storage {
namespace {

std::string_view class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    case SQLITE_NULL: return "null";
    default: return "unknown";
  }
}

}  // namespace

void Statement::Finalizer::operator()(::sqlite3_stmt* stmt) const noexcept { ::sqlite3_finalize(stmt); }

std::expected<Statement, StorageError> Statement::prepare(Connection conn, std::string_view sql) {
  ::sqlite3_stmt* stmt = nullptr;
  // The explicit byte count lets sql be a view without a terminator. Only the first statement in
  // the text is compiled.
  const int rc = ::sqlite3_prepare_v2(conn.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    ::sqlite3_finalize(stmt);
    // A failed prepare leaves stmt null, so the finalize above does nothing and the connection's
    // message is still the one for this failure.
    return std::unexpected(StorageError::sqlite(::sqlite3_errmsg(conn.raw())));
  }
  return Statement(conn.raw(), stmt);
}

StorageError Statement::engine_error() const { return StorageError::sqlite(::sqlite3_errmsg(m_db)); }

// An index outside the statement's parameters ends up here, and so does a bind after the first
// step, which SQLite refuses until a reset; this class offers none.
std::expected<void, StorageError> Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) {
    return std::unexpected(engine_error());
  }
  return {};
}

std::expected<void, StorageError> Statement::bind(int index, std::int64_t value) {
  return check_bind(::sqlite3_bind_int64(m_stmt.get(), index, value));
}

std::expected<void, StorageError> Statement::bind(int index, std::string_view value) {
  // An empty view may carry a null pointer, which SQLite would store as NULL, not as "".
  const char* data = value.empty() ? "" : value.data();
  return check_bind(::sqlite3_bind_text64(m_stmt.get(), index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

std::expected<void, StorageError> Statement::bind(int index, std::span<const std::uint8_t> value) {
  // A zero-length blob must still be a blob, not NULL: SQLite binds NULL for a null pointer.
  static constexpr std::uint8_t k_empty = 0;
  const void* data = value.empty() ? &k_empty : value.data();
  return check_bind(::sqlite3_bind_blob64(m_stmt.get(), index, data, value.size(), SQLITE_TRANSIENT));
}

std::expected<void, StorageError> Statement::bind_null(int index) {
  return check_bind(::sqlite3_bind_null(m_stmt.get(), index));
}

std::expected<bool, StorageError> Statement::step() {
  const int rc = ::sqlite3_step(m_stmt.get());
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // Kept for constraint_failed(). A later successful step does not clear it.
  m_last_error = ::sqlite3_extended_errcode(m_db);
  return std::unexpected(engine_error());
}

// Rows are discarded, not refused, so a statement that yields some still runs to its end.
std::expected<void, StorageError> Statement::run() {
  for (;;) {
    TW_TRY_ASSIGN(const bool row, step());
    if (!row) {
      return {};
    }
  }
}

// The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067
// & 0xff is 19, SQLITE_CONSTRAINT. Before any failure the code is 0, giving false.
bool Statement::constraint_failed() const { return (m_last_error & 0xff) == SQLITE_CONSTRAINT; }

std::int64_t Statement::changes() const { return ::sqlite3_changes64(m_db); }

bool Statement::is_null(int col) const { return ::sqlite3_column_type(m_stmt.get(), col) == SQLITE_NULL; }

std::expected<void, StorageError> Statement::expect_class(int col, int storage_class, std::string_view what) const {
  const int actual = ::sqlite3_column_type(m_stmt.get(), col);
  if (actual != storage_class) {
    return std::unexpected(StorageError::sqlite(fmt::format("column {} ({}) holds {} where {} is required", col,
                                                            ::sqlite3_column_name(m_stmt.get(), col),
                                                            class_name(actual), what)));
  }
  return {};
}

std::expected<std::int64_t, StorageError> Statement::integer(int col) const {
  TW_TRY(expect_class(col, SQLITE_INTEGER, "integer"));
  return ::sqlite3_column_int64(m_stmt.get(), col);
}

// NULL is tested first because integer() rejects it; a value of another class still fails.
std::expected<std::optional<std::int64_t>, StorageError> Statement::optional_integer(int col) const {
  if (is_null(col)) {
    return std::optional<std::int64_t>();
  }
  TW_TRY_ASSIGN(const std::int64_t v, integer(col));
  return std::optional<std::int64_t>(v);
}

std::expected<std::string, StorageError> Statement::text(int col) const {
  TW_TRY(expect_class(col, SQLITE_TEXT, "text"));
  const auto* p = ::sqlite3_column_text(m_stmt.get(), col);
  // Asked after sqlite3_column_text, so the count is for the UTF-8 form just fetched. Using it
  // keeps embedded NUL bytes, and the returned string is a copy because the engine's pointer dies
  // at the next step.
  const auto n = static_cast<std::size_t>(::sqlite3_column_bytes(m_stmt.get(), col));
  if (!contracts::is_valid_utf8({reinterpret_cast<const char*>(p), n})) {
    return std::unexpected(StorageError::sqlite(
        fmt::format("column {} ({}) holds text that is not UTF-8", col, ::sqlite3_column_name(m_stmt.get(), col))));
  }
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::expected<std::optional<std::string>, StorageError> Statement::optional_text(int col) const {
  if (is_null(col)) {
    return std::optional<std::string>();
  }
  TW_TRY_ASSIGN(std::string v, text(col));
  return std::optional<std::string>(std::move(v));
}

std::expected<Bytes, StorageError> Statement::bytes(int col) const {
  TW_TRY(expect_class(col, SQLITE_BLOB, "blob"));
  const auto* p = static_cast<const std::uint8_t*>(::sqlite3_column_blob(m_stmt.get(), col));
  const auto n = static_cast<std::size_t>(::sqlite3_column_bytes(m_stmt.get(), col));
  // SQLite returns a null pointer for a zero-length blob, so that case never touches p.
  return n == 0 ? Bytes{} : Bytes(p, p + n);
}

std::expected<std::optional<Bytes>, StorageError> Statement::optional_bytes(int col) const {
  if (is_null(col)) {
    return std::optional<Bytes>();
  }
  TW_TRY_ASSIGN(Bytes v, bytes(col));
  return std::optional<Bytes>(std::move(v));
}

std::expected<void, StorageError> execute_batch(Connection conn, const char* sql) {
  char* message = nullptr;
  // Execution stops at the first failing statement; earlier ones keep their effect unless a
  // surrounding transaction is rolled back.
  if (::sqlite3_exec(conn.raw(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before it is freed, and the connection's own text stands in when the
    // engine supplied none.
    std::string text = message != nullptr ? message : ::sqlite3_errmsg(conn.raw());
    ::sqlite3_free(message);
    return std::unexpected(StorageError::sqlite(std::move(text)));
  }
  return {};
}

// Asks the engine instead of tracking BEGIN and COMMIT, so a rollback SQLite makes by itself after
// an error is seen too.
bool in_transaction(Connection conn) { return ::sqlite3_get_autocommit(conn.raw()) == 0; }

}  // namespace tarnwell::storage
