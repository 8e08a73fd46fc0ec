// The vault file: one SQLite connection in the durability and safety modes the vault
// relies on, a schema brought up to date by numbered migrations, and transactions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "tarnwell/storage/storage_error.hpp"

struct sqlite3;

namespace tarnwell::storage {

// How a transaction takes the database's write lock. A deferred one takes it at its first
// write; when it has read before, SQLite cannot wait for the lock (another writer may have
// committed since its snapshot) and fails at once with "database is locked". An immediate
// one takes the lock at BEGIN, waiting out the busy timeout like any other lock, so every
// transaction that writes begins immediate.
enum class TransactionKind : std::uint8_t { Deferred, Immediate };

// A non-owning handle on the store's connection, passed to every row function. Valid
// while the Store it came from is alive.
class Connection final {
 public:
  explicit Connection(::sqlite3* db) : m_db(db) {}
  [[nodiscard]] ::sqlite3* raw() const { return m_db; }

 private:
  ::sqlite3* m_db;
};

// A transaction. Commit is explicit; a transaction dropped without a successful
// commit rolls back (ignoring any error of the rollback), so an early return leaves no
// trace of its writes. Must not outlive the Store it came from.
class Transaction final {
 public:
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // Runs COMMIT. If it fails while the connection is still inside the transaction, the
  // transaction is rolled back and the commit error returned.
  [[nodiscard]] std::expected<void, StorageError> commit();
  // The connection, for running row functions inside this transaction.
  [[nodiscard]] Connection connection() const { return Connection(m_db); }

 private:
  friend class Store;
  explicit Transaction(::sqlite3* db) : m_db(db) {}
  ::sqlite3* m_db;
  bool m_finished = false;
};

// Which file a path named when its caller created it: device and inode numbers.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class Store final {
 public:
  // Opens or creates the database at `path` (no directories are created), sets the
  // connection modes and applies every missing migration, each in its own transaction.
  // Fails with Sqlite for engine failures (a file that is not a database, a missing parent
  // directory, a NUL in the path) and Migration when a migration cannot be applied.
  // The path is always a file name, never read as an SQLite URI or special name. A database
  // of another program (it has tables, none of them a vault's) is refused with Sqlite before
  // anything is written to it. An existing file that this process may not write is opened
  // read-only, without changing it or its modes (see read_only()); its every write fails.
  [[nodiscard]] static std::expected<Store, StorageError> open(const std::filesystem::path& path);
  // open for the empty file that the caller has just created at `path` for a new vault:
  // creates nothing, and fails with Sqlite before anything is written unless the path still
  // names the file `created` (a symbolic link or another file put in its place is refused).
  [[nodiscard]] static std::expected<Store, StorageError> open_created(const std::filesystem::path& path,
                                                                       FileIdentity created);

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  ~Store();

  [[nodiscard]] Connection connection() const { return Connection(m_db.get()); }
  // True when the file was opened read-only: nothing can be recorded in it.
  [[nodiscard]] bool read_only() const;
  // Begins a transaction: "BEGIN DEFERRED" for one that only reads, "BEGIN IMMEDIATE" for
  // one that writes.
  [[nodiscard]] std::expected<Transaction, StorageError> begin(TransactionKind kind = TransactionKind::Deferred);

 private:
  struct Closer {
    void operator()(::sqlite3* db) const noexcept;
  };
  explicit Store(::sqlite3* db) : m_db(db) {}
  static std::expected<Store, StorageError> open_file(const std::filesystem::path& path,
                                                      std::optional<FileIdentity> created);
  static std::expected<Store, StorageError> open_read_only(const std::string& name);
  std::unique_ptr<::sqlite3, Closer> m_db;
};

}  // namespace tarnwell::storage
