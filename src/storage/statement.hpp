// A prepared statement with positional parameters and strict column reads: a NULL where a
// value is required, another storage class, or text that is not UTF-8 is a database error;
// nothing is coerced. Private to the storage library.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/storage/store.hpp"

struct sqlite3_stmt;

namespace tarnwell::storage {

using Bytes = std::vector<std::uint8_t>;

class Statement final {
 public:
  // Prepares fixed SQL text. Fails with Sqlite carrying the engine's message.
  [[nodiscard]] static std::expected<Statement, StorageError> prepare(Connection conn, std::string_view sql);

  // Parameters are 1-based, as ?1, ?2, … in the SQL text. Values are copied.
  [[nodiscard]] std::expected<void, StorageError> bind(int index, std::int64_t value);
  [[nodiscard]] std::expected<void, StorageError> bind(int index, std::string_view value);
  [[nodiscard]] std::expected<void, StorageError> bind(int index, std::span<const std::uint8_t> value);
  [[nodiscard]] std::expected<void, StorageError> bind_null(int index);
  template <class T>
  [[nodiscard]] std::expected<void, StorageError> bind(int index, const std::optional<T>& value) {
    return value.has_value() ? bind(index, *value) : bind_null(index);
  }
  [[nodiscard]] std::expected<void, StorageError> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  [[nodiscard]] std::expected<void, StorageError> bind(int index, const Bytes& value) {
    return bind(index, std::span<const std::uint8_t>(value));
  }

  // Advances to the next row: true when a row is ready, false when the statement is done.
  [[nodiscard]] std::expected<bool, StorageError> step();
  // Runs a statement that returns no rows to completion.
  [[nodiscard]] std::expected<void, StorageError> run();
  // The engine's extended result code of the last failed step (SQLITE_CONSTRAINT_… etc.).
  [[nodiscard]] int last_error_code() const { return m_last_error; }
  // True when the last failed step broke a constraint of any kind (unique, primary key,
  // NOT NULL, foreign key, check).
  [[nodiscard]] bool constraint_failed() const;
  // Rows changed by the most recently completed INSERT, UPDATE or DELETE on the connection;
  // read it right after run().
  [[nodiscard]] std::int64_t changes() const;

  // Column reads on the current row, 0-based.
  [[nodiscard]] std::expected<std::int64_t, StorageError> integer(int col) const;
  [[nodiscard]] std::expected<std::optional<std::int64_t>, StorageError> optional_integer(int col) const;
  [[nodiscard]] std::expected<std::string, StorageError> text(int col) const;
  [[nodiscard]] std::expected<std::optional<std::string>, StorageError> optional_text(int col) const;
  [[nodiscard]] std::expected<Bytes, StorageError> bytes(int col) const;
  [[nodiscard]] std::expected<std::optional<Bytes>, StorageError> optional_bytes(int col) const;

 private:
  struct Finalizer {
    void operator()(::sqlite3_stmt* stmt) const noexcept;
  };
  Statement(::sqlite3* db, ::sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
  [[nodiscard]] StorageError engine_error() const;
  [[nodiscard]] std::expected<void, StorageError> check_bind(int rc) const;
  [[nodiscard]] std::expected<void, StorageError> expect_class(int col, int storage_class, std::string_view what) const;
  [[nodiscard]] bool is_null(int col) const;

  ::sqlite3* m_db;
  std::unique_ptr<::sqlite3_stmt, Finalizer> m_stmt;
  int m_last_error = 0;
};

// Runs one or more fixed statements that return nothing (schema, BEGIN, COMMIT, pragmas).
[[nodiscard]] std::expected<void, StorageError> execute_batch(Connection conn, const char* sql);

// True while the connection is inside an open transaction.
[[nodiscard]] bool in_transaction(Connection conn);

}  // namespace tarnwell::storage
