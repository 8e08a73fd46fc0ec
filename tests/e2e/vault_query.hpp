// Reads numbers out of a vault file behind the program's back, through SQLite itself.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell::e2e {

// The first column of the first row of `sql` as an integer; -1 (and a test failure) when
// the query cannot be run.
inline std::int64_t query_int(const std::string& path, const std::string& sql) {
  ::sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (::sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    ::sqlite3_stmt* stmt = nullptr;
    if (::sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && ::sqlite3_step(stmt) == SQLITE_ROW) {
      value = ::sqlite3_column_int64(stmt, 0);
    }
    ::sqlite3_finalize(stmt);
  }
  EXPECT_NE(value, -1) << sql << ": " << ::sqlite3_errmsg(db);
  ::sqlite3_close(db);
  return value;
}

// The first column of every row of `sql`, as text.
inline std::vector<std::string> query_texts(const std::string& path, const std::string& sql) {
  ::sqlite3* db = nullptr;
  std::vector<std::string> values;
  bool ok = false;
  if (::sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    ::sqlite3_stmt* stmt = nullptr;
    if (::sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      int rc = 0;
      while ((rc = ::sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* text = ::sqlite3_column_text(stmt, 0);
        values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
      }
      ok = rc == SQLITE_DONE;
    }
    ::sqlite3_finalize(stmt);
  }
  EXPECT_TRUE(ok) << sql << ": " << ::sqlite3_errmsg(db);
  ::sqlite3_close(db);
  return values;
}

}  // namespace tarnwell::e2e
