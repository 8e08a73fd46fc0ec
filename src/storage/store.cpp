#include "tarnwell/storage/store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "migrations.hpp"
#include "statement.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::storage {
namespace {

constexpr int k_busy_timeout_ms = 5000;
// Pages of the file held in memory at once. A one-shot command mostly scans, and reading
// a page again from the system's cache costs less than a fresh page of memory for each
// page read (see configure_engine); eight still hold the inner pages of the trees in use.
constexpr const char* k_small_page_cache = "PRAGMA cache_size = 8";

// The tables a vault file may hold; a database with tables but none of these belongs to
// another program.
constexpr std::array<std::string_view, 8> k_vault_tables = {
    "schema_migrations", "vault",         "unlock_envelopes", "domain_keys",
    "key_records",       "revocation_records", "audit_events",     "audit_checkpoints"};

// The engine reads a name that starts with "file:" as a URI even without SQLITE_OPEN_URI when
// it was built to (Debian's is), and gives "" and ":memory:" meanings of their own. A relative
// name behind "./" names the same file and can be read no other way.
std::expected<std::string, StorageError> literal_file_name(const std::filesystem::path& path) {
  std::string name = path.string();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(StorageError::sqlite("path contains a NUL byte"));
  }
  if (!name.starts_with('/')) {
    name.insert(0, "./");
  }
  return name;
}

// True when `name` is a file that this process may read but not write: a copy handed to
// an auditor, a read-only mount, an immutable file.
bool is_read_only_file(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || ::access(name.c_str(), W_OK) == 0) {
    return false;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

// A URI naming exactly the file `name`, every byte outside the unreserved set escaped, so
// no character of the path can become a URI parameter.
std::string file_uri(const std::string& name, std::string_view parameters) {
  std::string uri = "file:";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '/' || c == '.' || c == '_' || c == '~' || c == '-') {
      uri.push_back(c);
    } else {
      static constexpr char k_hex[] = "0123456789ABCDEF";
      uri += {'%', k_hex[byte >> 4U], k_hex[byte & 15U]};
    }
  }
  uri += '?';
  uri += parameters;
  return uri;
}

bool has_unmerged_log(const std::string& name) {
  struct stat st {};
  return ::stat((name + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

std::expected<void, StorageError> check_identity(const std::string& name, FileIdentity created) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != created.device ||
      st.st_ino != created.inode) {
    return std::unexpected(StorageError::sqlite("the new vault file was replaced before it was opened"));
  }
  return {};
}

std::expected<void, StorageError> refuse_foreign_database(Connection conn) {
  TW_TRY_ASSIGN(Statement stmt, Statement::prepare(conn, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                         "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
  bool any_table = false;
  for (;;) {
    TW_TRY_ASSIGN(const bool row, stmt.step());
    if (!row) {
      break;
    }
    TW_TRY_ASSIGN(const std::string table, stmt.text(0));
    if (std::ranges::find(k_vault_tables, table) != k_vault_tables.end()) {
      return {};
    }
    any_table = true;
  }
  if (any_table) {
    return std::unexpected(StorageError::sqlite("not a vault: the file holds another program's database"));
  }
  return {};
}

// Set before the connection's first statement: any statement may read the file (a pragma
// that sizes the cache reads the schema), and one made while another process holds the
// file for a moment (merging its log at close, say) fails at once without it.
std::expected<void, StorageError> wait_when_busy(::sqlite3* db) {
  if (::sqlite3_busy_timeout(db, k_busy_timeout_ms) != SQLITE_OK) {
    return std::unexpected(StorageError::sqlite(::sqlite3_errmsg(db)));
  }
  return {};
}

// Memory a process touches for the first time is what a one-shot command pays most for
// (some 11 µs a page on a virtual machine, against 1 or 2 µs to read a page the system
// already caches). A process-wide setting of the engine, made once before its first
// connection: its page cache otherwise reserves its first 20 pages in one block and writes
// into each of them at the first read, some 90 KiB that a one-shot command mostly never
// uses; without the block, pages are taken one at a time as they are read.
void configure_engine() {
  static const bool configured = ::sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  static_cast<void>(configured);  // refused only once the engine has started: nothing lost
}

}  // namespace

void Store::Closer::operator()(::sqlite3* db) const noexcept { ::sqlite3_close_v2(db); }

Store::~Store() = default;

std::expected<Store, StorageError> Store::open(const std::filesystem::path& path) {
  return open_file(path, std::nullopt);
}

std::expected<Store, StorageError> Store::open_created(const std::filesystem::path& path, FileIdentity created) {
  return open_file(path, created);
}

std::expected<Store, StorageError> Store::open_file(const std::filesystem::path& path,
                                                    std::optional<FileIdentity> created) {
  configure_engine();
  TW_TRY_ASSIGN(const std::string name, literal_file_name(path));
  if (!created.has_value() && is_read_only_file(name)) {
    return open_read_only(name);
  }
  ::sqlite3* raw = nullptr;
  // Never SQLITE_OPEN_URI: a vault path is a file name, whatever characters it holds. A new
  // vault's file exists already, made by the caller: it is never created here.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (created.has_value() ? 0 : SQLITE_OPEN_CREATE);
  const int rc = ::sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Store store(raw);  // owns the handle from here on, even when the open failed
  if (rc != SQLITE_OK) {
    return std::unexpected(
        StorageError::sqlite(raw != nullptr ? ::sqlite3_errmsg(raw) : ::sqlite3_errstr(rc)));
  }
  TW_TRY(wait_when_busy(raw));
  // The engine holds the file open from here on, so a file checked now is the one it writes.
  if (created.has_value()) {
    TW_TRY(check_identity(name, *created));
  }
  const Connection conn = store.connection();
  TW_TRY(execute_batch(conn, "PRAGMA foreign_keys = ON"));
  TW_TRY(execute_batch(conn, "PRAGMA secure_delete = ON"));
  TW_TRY(execute_batch(conn, k_small_page_cache));
  TW_TRY(refuse_foreign_database(conn));
  TW_TRY(execute_batch(conn, "PRAGMA journal_mode = WAL"));
  TW_TRY(execute_batch(conn, "PRAGMA synchronous = FULL"));
  TW_TRY(apply_migrations(conn));
  return store;
}

std::expected<Store, StorageError> Store::open_read_only(const std::string& name) {
  auto attempt = [](const std::string& file_name, int extra_flags) -> std::expected<Store, StorageError> {
    ::sqlite3* raw = nullptr;
    const int rc = ::sqlite3_open_v2(file_name.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | extra_flags,
                                     nullptr);
    Store store(raw);
    if (rc != SQLITE_OK) {
      return std::unexpected(StorageError::sqlite(raw != nullptr ? ::sqlite3_errmsg(raw) : ::sqlite3_errstr(rc)));
    }
    TW_TRY(wait_when_busy(raw));
    // The first read is where a write-ahead-logged file without its shared-memory index
    // fails, when that index cannot be made beside it.
    TW_TRY(refuse_foreign_database(store.connection()));
    return store;
  };
  auto store = attempt(name, 0);
  // A copy whose log was merged into it needs no index: read it as the unchanging file it
  // is. One with a log still beside it is refused, since the log would be ignored.
  if (!store.has_value() && !has_unmerged_log(name)) {
    store = attempt(file_uri(name, "immutable=1"), SQLITE_OPEN_URI);
  }
  if (!store.has_value()) {
    return store;
  }
  const Connection conn = store->connection();
  TW_TRY(execute_batch(conn, "PRAGMA foreign_keys = ON"));
  TW_TRY(execute_batch(conn, k_small_page_cache));
  TW_TRY(apply_migrations(conn));
  return store;
}

bool Store::read_only() const { return ::sqlite3_db_readonly(m_db.get(), "main") == 1; }

std::expected<Transaction, StorageError> Store::begin(TransactionKind kind) {
  TW_TRY(execute_batch(connection(), kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(m_db.get());
}

}  // namespace tarnwell::storage
