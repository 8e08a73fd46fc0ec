// Reads and edits a vault file behind the program's back, through SQLite itself, as anyone
// holding the file without its passphrase could. Each call opens the file afresh; a call
// that cannot do its work adds a test failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

namespace tarnwell::e2e {

// A value bound to a statement's ?N parameter: text, or bytes stored as a blob.
struct SqlValue {
  std::string bytes;
  bool blob = false;
};
[[nodiscard]] inline SqlValue text(std::string value) { return {std::move(value), false}; }
[[nodiscard]] inline SqlValue blob(std::string value) { return {std::move(value), true}; }

// Runs `statements` (';'-separated) as someone editing the file by hand would: foreign keys off.
void edit_vault(const std::string& path, const std::string& statements);
// Runs one statement with `params` bound to ?1, ?2, ….
void execute(const std::string& path, const std::string& statement, const std::vector<SqlValue>& params);

// Every row that `query` yields with `params` bound, one line per row, the columns joined by
// '|', bytes in hex and NULL as "NULL", so that two states of a file compare as text. Opens
// the file read-only.
[[nodiscard]] std::string dump_rows(const std::string& path, const std::string& query,
                                    const std::vector<SqlValue>& params = {});
// The one value `query` yields, as dump_rows shows it; empty when there is none.
[[nodiscard]] std::string single_value(const std::string& path, const std::string& query,
                                       const std::vector<SqlValue>& params = {});
// The first column of the first row of `query` as an integer; -1 when there is none.
[[nodiscard]] std::int64_t query_int(const std::string& path, const std::string& query,
                                     const std::vector<SqlValue>& params = {});
// The first column of every row of `query`, as text.
[[nodiscard]] std::vector<std::string> query_texts(const std::string& path, const std::string& query);
// The first column of the first row of `query`, with `params` bound, as its stored bytes.
[[nodiscard]] std::string query_bytes(const std::string& path, const std::string& query,
                                      const std::vector<SqlValue>& params);
// The types of the audit events after `seq`, in order, each followed by a space.
[[nodiscard]] std::string events_after(const std::string& path, const std::string& seq);

// Replaces the value of `column` in the rows of `table` matching `where` with `change`
// applied to its stored bytes; the new value keeps the storage class of the old one.
void rewrite_column(const std::string& path, const std::string& table, const std::string& column,
                    const std::string& where, const std::function<void(std::string&)>& change);
// Changes the first base64 character of the "ct" member of a stored sealed blob or wrapped
// key, so the record still reads and only its authentication can catch the change.
void flip_ciphertext(std::string& stored);
// Flips the lowest bit of the byte at `index` of a stored byte string.
[[nodiscard]] std::function<void(std::string&)> flip_bit(std::size_t index);

// Makes `to` a copy of the vault at `from`, its write-ahead log included, replacing whatever
// vault and side files were at `to`.
void copy_vault(const std::string& from, const std::string& to);

// A read-only connection held open on a vault for the life of the object: the write-ahead
// log and shared-memory file then outlive every run of the program, and can be looked at.
class OpenReader final {
 public:
  explicit OpenReader(const std::string& path);
  OpenReader(const OpenReader&) = delete;
  OpenReader& operator=(const OpenReader&) = delete;
  ~OpenReader();

 private:
  ::sqlite3* m_db = nullptr;
};

}  // namespace tarnwell::e2e
