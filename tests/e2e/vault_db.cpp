/*
 * Runs SQL directly on a vault's SQLite file, alters values in it and copies it, so that tests can
 * see and change what is stored. Queries and single statements go through each_row, which opens a
 * connection, binds, steps and closes again before it returns; its callers differ in the access
 * they ask for and in what their row callback collects. edit_vault opens its own connection
 * because it runs several statements at once, and OpenReader because its connection has to outlast
 * the call. No state is shared between calls except the file itself.
 */
#include "vault_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "encodings.hpp"

namespace tarnwell::e2e {
namespace {

struct CloseDb {
  void operator()(::sqlite3* db) const { ::sqlite3_close(db); }
};
struct Finalize {
  void operator()(::sqlite3_stmt* stmt) const { ::sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<::sqlite3, CloseDb>;
using Statement = std::unique_ptr<::sqlite3_stmt, Finalize>;

enum class Access { ReadOnly, ReadWrite };

// Runs `query` with `params` bound and calls `row` on each row. Adds a test failure, and
// returns false, when the file cannot be opened or the statement does not run to its end.
bool each_row(const std::string& path, Access access, const std::string& query, const std::vector<SqlValue>& params,
              const std::function<void(::sqlite3_stmt*)>& row) {
  ::sqlite3* raw = nullptr;
  // Neither flag includes SQLITE_OPEN_CREATE, so a missing file is a failure here and not a new
  // empty database.
  const int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int opened = ::sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails. It is owned before the check, so
  // the error path can read its message and still close it.
  const Db db(raw);
  if (opened != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << ::sqlite3_errmsg(db.get());
    return false;
  }
  ::sqlite3_stmt* prepared = nullptr;
  if (::sqlite3_prepare_v2(db.get(), query.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << ::sqlite3_errmsg(db.get());
    return false;
  }
  // Declared after `db` and so destroyed before it: sqlite3_close refuses to close a connection
  // that still has an unfinalized statement.
  const Statement stmt(prepared);
  // SQLite numbers parameters from 1, hence i + 1: params[0] becomes ?1.
  for (int i = 0; i < static_cast<int>(params.size()); ++i) {
    const SqlValue& p = params[static_cast<std::size_t>(i)];
    const int size = static_cast<int>(p.bytes.size());
    if (p.blob) {
      ::sqlite3_bind_blob(stmt.get(), i + 1, p.bytes.data(), size, SQLITE_TRANSIENT);
    } else {
      ::sqlite3_bind_text(stmt.get(), i + 1, p.bytes.data(), size, SQLITE_TRANSIENT);
    }
  }
  int rc = 0;
  // Column pointers last only until the next step, so a callback must copy what it wants to keep.
  while ((rc = ::sqlite3_step(stmt.get())) == SQLITE_ROW) {
    row(stmt.get());
  }
  // An error can come after some rows; those have already been passed to `row`, and the caller
  // keeps them.
  if (rc != SQLITE_DONE) {
    ADD_FAILURE() << query << ": " << ::sqlite3_errmsg(db.get());
    return false;
  }
  return true;
}

// SQLite returns a null pointer for NULL and for an empty blob, with a size of 0, so both become
// an empty string. A number arrives as its text: 42 gives "42".
std::string column_bytes(::sqlite3_stmt* stmt, int column) {
  const auto* data = static_cast<const char*>(::sqlite3_column_blob(stmt, column));
  return {data == nullptr ? "" : data, static_cast<std::size_t>(::sqlite3_column_bytes(stmt, column))};
}

}  // namespace

void edit_vault(const std::string& path, const std::string& statements) {
  ::sqlite3* raw = nullptr;
  const int opened = ::sqlite3_open(path.c_str(), &raw);
  const Db db(raw);
  ASSERT_EQ(opened, SQLITE_OK) << path;
  char* message = nullptr;
  const int rc = ::sqlite3_exec(db.get(), ("PRAGMA foreign_keys=OFF; " + statements).c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << statements << ": " << (message != nullptr ? message : "");
  ::sqlite3_free(message);
}

void execute(const std::string& path, const std::string& statement, const std::vector<SqlValue>& params) {
  // The result can be dropped because each_row has already recorded the failure. Rows the
  // statement yields are discarded too.
  std::ignore = each_row(path, Access::ReadWrite, statement, params, [](::sqlite3_stmt*) {});
}

std::string dump_rows(const std::string& path, const std::string& query, const std::vector<SqlValue>& params) {
  std::string out;
  std::ignore = each_row(path, Access::ReadOnly, query, params, [&](::sqlite3_stmt* stmt) {
    for (int i = 0; i < ::sqlite3_column_count(stmt); ++i) {
      if (i > 0) {
        out += '|';
      }
      // The type is asked for before any text conversion and keeps NULL apart from an empty
      // string: the row (7, NULL, 'a') becomes "7|NULL|a".
      if (::sqlite3_column_type(stmt, i) == SQLITE_BLOB) {
        out += hex(column_bytes(stmt, i));
      } else if (::sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        out += "NULL";
      } else {
        out += reinterpret_cast<const char*>(::sqlite3_column_text(stmt, i));
      }
    }
    out += '\n';
  });
  return out;
}

std::string single_value(const std::string& path, const std::string& query, const std::vector<SqlValue>& params) {
  std::string rows = dump_rows(path, query, params);
  // Only the final newline goes, so several rows stay visible as several lines.
  if (rows.ends_with('\n')) {
    rows.pop_back();
  }
  return rows;
}

std::int64_t query_int(const std::string& path, const std::string& query, const std::vector<SqlValue>& params) {
  std::optional<std::int64_t> value;
  std::ignore = each_row(path, Access::ReadWrite, query, params, [&](::sqlite3_stmt* stmt) {
    // Keeps the first row but lets the query run on, so an error in a later row is still reported.
    // The optional tells a stored -1 from no row at all.
    if (!value.has_value()) {
      value = ::sqlite3_column_int64(stmt, 0);
    }
  });
  EXPECT_TRUE(value.has_value()) << query << " yields no row";
  return value.value_or(-1);
}

std::vector<std::string> query_texts(const std::string& path, const std::string& query) {
  std::vector<std::string> values;
  std::ignore = each_row(path, Access::ReadWrite, query, {},
                         [&](::sqlite3_stmt* stmt) { values.push_back(column_bytes(stmt, 0)); });
  return values;
}

std::string query_bytes(const std::string& path, const std::string& query, const std::vector<SqlValue>& params) {
  std::optional<std::string> value;
  std::ignore = each_row(path, Access::ReadOnly, query, params, [&](::sqlite3_stmt* stmt) {
    // A NULL in the first row counts as a value, the empty string, and does not trigger the
    // failure below.
    if (!value.has_value()) {
      value = column_bytes(stmt, 0);
    }
  });
  EXPECT_TRUE(value.has_value()) << query << " yields no row";
  return value.value_or("");
}

std::string events_after(const std::string& path, const std::string& seq) {
  std::string types = dump_rows(path, "SELECT event_type FROM audit_events WHERE seq > ?1 ORDER BY seq", {text(seq)});
  // Each row's newline turns into a space, so rows a and b read "a b ".
  std::ranges::replace(types, '\n', ' ');
  return types;
}

void rewrite_column(const std::string& path, const std::string& table, const std::string& column,
                    const std::string& where, const std::function<void(std::string&)>& change) {
  struct Value {
    std::int64_t rowid;
    SqlValue stored;
  };
  std::vector<Value> values;
  // Names are joined into the SQL because parameters can stand only for values.
  const std::string query = "SELECT rowid, " + column + " FROM " + table + " WHERE " + where;
  ASSERT_TRUE(each_row(path, Access::ReadWrite, query, {}, [&](::sqlite3_stmt* stmt) {
    values.push_back({::sqlite3_column_int64(stmt, 0),
                      SqlValue{column_bytes(stmt, 1), ::sqlite3_column_type(stmt, 1) == SQLITE_BLOB}});
  }));
  // A condition that matches nothing fails the test, which would otherwise go on with an unchanged
  // file.
  ASSERT_FALSE(values.empty()) << query;
  // All rows are read and the reading connection is closed before the first update, which opens a
  // connection of its own.
  for (Value& v : values) {
    change(v.stored.bytes);
    // SqlValue has no integer form, so the rowid is bound as text; its integer affinity makes
    // SQLite compare '12' as 12.
    execute(path, "UPDATE " + table + " SET " + column + " = ?1 WHERE rowid = ?2", {v.stored, text(std::to_string(v.rowid))});
  }
}

void flip_ciphertext(std::string& stored) {
  const std::size_t at = stored.find("\"ct\":\"");
  ASSERT_NE(at, std::string::npos) << stored;
  // The marker "ct":" is six characters long with its quotes, so at + 6 is the first character of
  // the value.
  char& c = stored[at + 6];
  c = c == 'A' ? 'B' : 'A';
}

std::function<void(std::string&)> flip_bit(std::size_t index) {
  return [index](std::string& bytes) {
    // A failed assertion leaves only this lambda: the bytes stay as they were and the caller
    // carries on.
    ASSERT_LT(index, bytes.size());
    bytes[index] = static_cast<char>(bytes[index] ^ 1);
  };
}

void copy_vault(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  // Side files go first: a log from the earlier vault must not end up beside the new main file,
  // and the log copy below would throw if its target existed.
  for (const char* side : {"-wal", "-shm"}) {
    fs::remove(to + side);
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // Committed changes may still be only in the log. The -shm file is not copied, since SQLite
  // rebuilds it from the log.
  if (fs::exists(from + "-wal")) {
    fs::copy_file(from + "-wal", to + "-wal");
  }
}

OpenReader::OpenReader(const std::string& path) {
  EXPECT_EQ(::sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
  // SQLite does not read the file on opening, so a query is needed to attach the connection to it.
  // These are EXPECTs because gtest's fatal assertions cannot be used in a constructor.
  EXPECT_EQ(::sqlite3_exec(m_db, "SELECT count(*) FROM vault", nullptr, nullptr, nullptr), SQLITE_OK) << path;
}

OpenReader::~OpenReader() { ::sqlite3_close(m_db); }

}  // namespace tarnwell::e2e
