// Reading and rewriting single columns of a vault file behind the program's back, and
// copying vault files, for the tamper, bad-input and secret-hygiene suites.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tarnwell::e2e {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Every row that `query` yields, one line per row, the columns joined by '|' with bytes in
// hex, so that two states of a file compare as text. Empty when the file cannot be read.
inline std::string dump_rows(const std::string& path, const std::string& query) {
  ::sqlite3* db = nullptr;
  std::string out;
  if (::sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ::sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  ::sqlite3_stmt* stmt = nullptr;
  if (::sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << query << ": " << ::sqlite3_errmsg(db);
  }
  while (stmt != nullptr && ::sqlite3_step(stmt) == SQLITE_ROW) {
    for (int i = 0; i < ::sqlite3_column_count(stmt); ++i) {
      if (i > 0) {
        out += '|';
      }
      if (::sqlite3_column_type(stmt, i) == SQLITE_BLOB) {
        const auto* bytes = static_cast<const unsigned char*>(::sqlite3_column_blob(stmt, i));
        for (int j = 0; j < ::sqlite3_column_bytes(stmt, i); ++j) {
          static constexpr char k_hex[] = "0123456789abcdef";
          out += k_hex[bytes[j] >> 4U];
          out += k_hex[bytes[j] & 15U];
        }
      } else if (const unsigned char* text = ::sqlite3_column_text(stmt, i); text != nullptr) {
        out += reinterpret_cast<const char*>(text);
      } else {
        out += "NULL";
      }
    }
    out += '\n';
  }
  ::sqlite3_finalize(stmt);
  ::sqlite3_close(db);
  return out;
}

// The one value `query` yields, as text; empty when there is none.
inline std::string single_value(const std::string& path, const std::string& query) {
  std::string rows = dump_rows(path, query);
  if (!rows.empty() && rows.back() == '\n') {
    rows.pop_back();
  }
  return rows;
}

// Replaces the value of `column` in the rows of `table` matching `where` with `change`
// applied to its stored bytes; the new value keeps the storage class of the old one.
inline void rewrite_column(const std::string& path, const std::string& table, const std::string& column,
                           const std::string& where, const std::function<void(std::string&)>& change) {
  ::sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ::sqlite3_stmt* select = nullptr;
  const std::string query = "SELECT rowid, " + column + " FROM " + table + " WHERE " + where;
  ASSERT_EQ(::sqlite3_prepare_v2(db, query.c_str(), -1, &select, nullptr), SQLITE_OK) << query;
  struct Value {
    std::int64_t rowid;
    std::string bytes;
    bool blob;
  };
  std::vector<Value> values;
  while (::sqlite3_step(select) == SQLITE_ROW) {
    const auto* data = static_cast<const char*>(::sqlite3_column_blob(select, 1));
    const auto size = static_cast<std::size_t>(::sqlite3_column_bytes(select, 1));
    values.push_back({::sqlite3_column_int64(select, 0), std::string(data == nullptr ? "" : data, size),
                      ::sqlite3_column_type(select, 1) == SQLITE_BLOB});
  }
  ::sqlite3_finalize(select);
  ASSERT_FALSE(values.empty()) << query;
  for (Value& v : values) {
    change(v.bytes);
    ::sqlite3_stmt* update = nullptr;
    const std::string statement = "UPDATE " + table + " SET " + column + " = ?1 WHERE rowid = ?2";
    ASSERT_EQ(::sqlite3_prepare_v2(db, statement.c_str(), -1, &update, nullptr), SQLITE_OK) << statement;
    if (v.blob) {
      ::sqlite3_bind_blob(update, 1, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    } else {
      ::sqlite3_bind_text(update, 1, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    }
    ::sqlite3_bind_int64(update, 2, v.rowid);
    EXPECT_EQ(::sqlite3_step(update), SQLITE_DONE) << ::sqlite3_errmsg(db);
    ::sqlite3_finalize(update);
  }
  ::sqlite3_close(db);
}

// Changes the first base64 character of the "ct" member of a stored sealed blob or wrapped
// key, so the record still reads and only its authentication can catch the change.
inline void flip_ciphertext(std::string& stored) {
  const std::size_t at = stored.find("\"ct\":\"");
  ASSERT_NE(at, std::string::npos) << stored;
  char& c = stored[at + 6];
  c = c == 'A' ? 'B' : 'A';
}

// Flips the lowest bit of the byte at `index` of a stored byte string.
inline std::function<void(std::string&)> flip_bit(std::size_t index) {
  return [index](std::string& bytes) {
    ASSERT_LT(index, bytes.size());
    bytes[index] = static_cast<char>(bytes[index] ^ 1);
  };
}

// Copies a vault file with its write-ahead log, if one is left beside it.
inline void copy_vault(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  if (fs::exists(from + "-wal")) {
    fs::copy_file(from + "-wal", to + "-wal", fs::copy_options::overwrite_existing);
  }
}

}  // namespace tarnwell::e2e
