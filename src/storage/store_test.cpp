/*
 * Runs the store against real SQLite files, covering opening, migrating, refusing, read-only use,
 * waiting for locks and transactions. StoreTest gives each case an empty directory, and most cases
 * open path() in it, act, then check. The query and exec helpers call SQLite directly on the
 * store's connection, so expectations rest on what the database holds. Where a test opens the same
 * file twice, an inner block or a temporary closes the first store before the second open.
 */
#include "tarnwell/storage/store.hpp"

#include "statement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tarnwell::storage {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and different tests out of each other's files.
    m_dir = fs::temp_directory_path() /
            ("tarnwell-store-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have died before TearDown, and its leftover vault.db
    // would turn a "new file" test into a reopening.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path path(const char* name = "vault.db") const { return m_dir / name; }
  fs::path m_dir;
};

// Runs SQL on a store's connection and returns the first column of the first row as text.
std::string query(Connection conn, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare is recorded but does not stop the helper: stmt stays null, sqlite3_step then
  // returns an error code instead of a row, and the result is an empty string.
  EXPECT_EQ(::sqlite3_prepare_v2(conn.raw(), sql, -1, &stmt, nullptr), SQLITE_OK) << ::sqlite3_errmsg(conn.raw());
  std::string out;
  // sqlite3_column_text gives a null pointer for SQL NULL, from which no std::string may be built.
  // NULL and "no row" therefore both come back empty, and tests that must see a NULL wrap the
  // column in quote().
  if (::sqlite3_step(stmt) == SQLITE_ROW && ::sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    out = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 0));
  }
  ::sqlite3_finalize(stmt);
  return out;
}

// Returns SQLite's result code. A batch stops at its first failing statement, and outside a
// transaction the statements before it stay in effect.
int exec(Connection conn, const char* sql) { return ::sqlite3_exec(conn.raw(), sql, nullptr, nullptr, nullptr); }

// A file that cannot be opened reads as empty, the same as an empty file.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr const char* k_vault_row = "INSERT INTO vault (id, format_version, created_at) VALUES ('vlt_1', 1, 10)";
constexpr const char* k_key_row =
    "INSERT INTO key_records (id, vault_id, key_type, algorithm, purpose, public_key, created_at, status, origin,"
    " export_policy, usage_policy, fingerprint, version) VALUES ('key_1', '{vault}', 'signing', 'ed25519',"
    " 'message_signing', x'00', 10, 'active', 'generated', 'non_exportable', '{}', 'sha256:00', 1)";

std::string key_row(const char* vault) {
  std::string sql = k_key_row;
  // 7 is the length of "{vault}". The quotes around it stay, so key_row("vlt_1") yields the SQL
  // literal 'vlt_1'.
  sql.replace(sql.find("{vault}"), 7, vault);
  return sql;
}

TEST_F(StoreTest, NewFileGetsBothMigrationsAndTheConnectionModes) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  const Connection c = store->connection();
  // The inner SELECT sorts the versions before group_concat joins them; without it the order in
  // the text would not be fixed.
  EXPECT_EQ(query(c, "SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version)"), "1,2");
  EXPECT_EQ(query(c, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query(c, "PRAGMA secure_delete"), "1");
  EXPECT_EQ(query(c, "PRAGMA journal_mode"), "wal");
  // SQLite reports this mode as a number, and 2 is FULL.
  EXPECT_EQ(query(c, "PRAGMA synchronous"), "2");
  // The name filter leaves out the indexes SQLite creates itself, whose names start with
  // sqlite_autoindex_.
  EXPECT_EQ(query(c, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                     "AND name LIKE 'idx_%' ORDER BY name)"),
            "idx_checkpoints_vault,idx_key_records_fingerprint,idx_key_records_vault_status,"
            "idx_revocations_key,idx_unlock_envelopes_vault");
  // Pins the column count after both migrations, so a migration that adds a column to key_records
  // has to change this number too.
  EXPECT_EQ(query(c, "SELECT count(*) FROM pragma_table_info('key_records')"), "29");
  EXPECT_EQ(query(c, "SELECT group_concat(name) FROM pragma_table_info('vault')"),
            "id,format_version,created_at,identity_key_id,state_mac,max_audit_seq,max_checkpoint_seq");
  // dflt_value holds the default as SQL text, so the quotes belong to the expected value.
  EXPECT_EQ(query(c, "SELECT dflt_value FROM pragma_table_info('unlock_envelopes') WHERE name = 'status'"), "'active'");
}

TEST_F(StoreTest, ReopeningWritesNothing) {
  { ASSERT_TRUE(Store::open(path()).has_value()); }
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value());
  // Counts rows inserted, updated or deleted since this connection was opened. Schema changes are
  // not included, so this shows only that no row was written, the migration records among them.
  EXPECT_EQ(::sqlite3_total_changes(store->connection().raw()), 0);
  EXPECT_EQ(query(store->connection(), "SELECT count(*) FROM schema_migrations"), "2");
}

TEST_F(StoreTest, FileAtVersionOneGetsOnlyTheSealColumns) {
  {
    auto store = Store::open(path());
    ASSERT_TRUE(store.has_value());
    const Connection c = store->connection();
    // Takes a fully migrated file back to version 1 by dropping the four columns the second
    // migration adds, together with its record.
    ASSERT_EQ(exec(c, "ALTER TABLE key_records DROP COLUMN record_mac; ALTER TABLE vault DROP COLUMN state_mac;"
                      "ALTER TABLE vault DROP COLUMN max_audit_seq; ALTER TABLE vault DROP COLUMN max_checkpoint_seq;"
                      "DELETE FROM schema_migrations WHERE version = 2;"),
              SQLITE_OK);
    // The rows go in after the columns are dropped, so the next open has to add the columns to
    // tables that already hold data. The vault comes first because the key row refers to it.
    ASSERT_EQ(exec(c, k_vault_row), SQLITE_OK);
    ASSERT_EQ(exec(c, key_row("vlt_1").c_str()), SQLITE_OK);
  }
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  const Connection c = store->connection();
  EXPECT_EQ(query(c, "SELECT count(*) FROM schema_migrations"), "2");
  // quote() turns a NULL into the text "NULL". Joined bare, one NULL would make the whole
  // expression NULL and query would return an empty string.
  EXPECT_EQ(query(c, "SELECT quote(state_mac) || ',' || max_audit_seq || ',' || max_checkpoint_seq FROM vault"),
            "NULL,0,0");
  EXPECT_EQ(query(c, "SELECT quote(record_mac) FROM key_records"), "NULL");
}

TEST_F(StoreTest, TablesWithoutBookkeepingFailAtMigrationOneAndStayUnchanged) {
  {
    auto store = Store::open(path());
    ASSERT_TRUE(store.has_value());
    // Only the version records go and the tables stay, so the next open begins at migration one
    // again.
    ASSERT_EQ(exec(store->connection(), "DELETE FROM schema_migrations"), SQLITE_OK);
  }
  auto store = Store::open(path());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), StorageError::Kind::Migration);
  EXPECT_EQ(store.error().display(), "migration failed at version 1");
  // A second attempt shows that the first failure left nothing behind that would let a later open
  // succeed.
  auto again = Store::open(path());
  ASSERT_FALSE(again.has_value());
  // Reading through SQLite directly: the failed attempts recorded nothing.
  sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(path().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(query(Connection(db), "SELECT count(*) FROM schema_migrations"), "0");
  EXPECT_EQ(query(Connection(db), "SELECT count(*) FROM pragma_table_info('vault')"), "7");
  ::sqlite3_close(db);
}

TEST_F(StoreTest, NotADatabaseFailsBeforeAnyMigrationAndIsNotModified) {
  // The file must not be empty, since SQLite takes an empty file for a new database.
  const std::string junk(4096, 'x');
  std::ofstream(path(), std::ios::binary) << junk;
  auto store = Store::open(path());
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), StorageError::Kind::Sqlite);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // wording of SQLite's own message open.
  EXPECT_EQ(store.error().display().rfind("database error: ", 0), 0U) << store.error().display();
  EXPECT_EQ(file_bytes(path()), junk);
  EXPECT_FALSE(fs::exists(path().string() + "-wal"));
}

TEST_F(StoreTest, AnotherProgramsDatabaseIsRefusedUntouched) {
  // WAL mode is recorded in the database file, so merely reading such a file can create -wal and
  // -shm files beside it. DELETE mode covers the ordinary case.
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    const fs::path p = path((std::string("notes-") + journal + ".db").c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(p.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(exec(Connection(db), (std::string("PRAGMA journal_mode = ") + journal +
                                    "; CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')")
                                       .c_str()),
              SQLITE_OK);
    ::sqlite3_close(db);
    // Read after the close, because closing the last connection merges the log into the main file;
    // earlier, the table could still be in the -wal file alone.
    const std::string before = file_bytes(p);

    auto store = Store::open(p);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().display(), "database error: not a vault: the file holds another program's database");
    EXPECT_EQ(file_bytes(p), before);
    EXPECT_FALSE(fs::exists(p.string() + "-wal"));
    EXPECT_FALSE(fs::exists(p.string() + "-shm"));
  }
}

// The path as it names the file when the caller created it, and ways it can stop naming it.
TEST_F(StoreTest, NewVaultFileIsOpenedOnlyWhileThePathStillNamesIt) {
  // lstat does not follow links, so a symbolic link would yield its own device and inode and not
  // those of its target.
  const auto identity = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return FileIdentity{.device = st.st_dev, .inode = st.st_ino};
  };
  {
    const fs::path fresh = path("fresh.db");
    // Creates an empty file and closes it at once. The braces matter: with parentheses this would
    // declare a variable called fresh.
    std::ofstream{fresh};
    auto store = Store::open_created(fresh, identity(fresh));
    ASSERT_TRUE(store.has_value()) << store.error().display();
    EXPECT_EQ(query(store->connection(), "SELECT count(*) FROM schema_migrations"), "2");
  }
  const fs::path victim = path("victim.db");
  std::ofstream(victim) << "somebody else's data";
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas can capture nothing and receive both paths as
    // arguments.
    void (*replace)(const fs::path& ours, const fs::path& victim);
    const char* error;
  } cases[] = {
      {"another file moved over it", [](const fs::path& ours, const fs::path& v) {
         // The copy is made while our file still exists, so the two cannot share an inode, and the
         // rename then puts the copy in its place.
         fs::copy_file(v, ours.string() + ".tmp");
         fs::rename(ours.string() + ".tmp", ours);
       },
       "database error: the new vault file was replaced before it was opened"},
      {"a symbolic link to another file", [](const fs::path& ours, const fs::path& v) {
         fs::remove(ours);
         fs::create_symlink(v, ours);
       },
       "database error: the new vault file was replaced before it was opened"},
      // Nothing is created in its place.
      {"removed", [](const fs::path& ours, const fs::path&) { fs::remove(ours); },
       "database error: unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path ours = path("ours.db");
    // Clears what the previous case left. After the symbolic link case, creating the file without
    // this would write through the link and truncate the victim.
    fs::remove(ours);
    std::ofstream{ours};
    const FileIdentity created = identity(ours);
    c.replace(ours, victim);
    auto store = Store::open_created(ours, created);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().display(), c.error);
    EXPECT_EQ(file_bytes(victim), "somebody else's data");
    if (std::string_view(c.name) == "removed") {
      // symlink_status looks at the path itself, so even a dangling link would count as something
      // created there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(ours)));
    }
    EXPECT_FALSE(fs::exists(ours.string() + "-wal"));
    EXPECT_FALSE(fs::exists(victim.string() + "-wal"));
  }
}

// Makes `file` immutable, which even root cannot write through; false where the file
// system or the process's privileges allow no such flag.
bool make_immutable(const fs::path& file, bool on) {
  // Read-only access is enough to change the flags, and it is the only kind that still works when
  // the flag has to be cleared from an immutable file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Changes one bit and keeps the file's other flags. If reading them failed, done is already
  // false and the line below writes nothing back.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST_F(StoreTest, AFileThatMayNotBeWrittenIsOpenedReadOnlyAndUnchanged) {
  {
    auto store = Store::open(path());
    ASSERT_TRUE(store.has_value());
    EXPECT_FALSE(store->read_only());
    ASSERT_TRUE(execute_batch(store->connection(), "CREATE TABLE t (x); INSERT INTO t VALUES (7)").has_value());
  }
  // The store above is closed by now, so its row is in the main file before the file is frozen.
  if (!make_immutable(path(), true)) {
    GTEST_SKIP() << "no immutable files here";
  }
  // Clears the flag however the test ends, including a failed ASSERT; otherwise TearDown could not
  // delete the file. It is declared before the store and so destroyed after it, which means the
  // store also closes while the file is immutable.
  const struct Undo {
    fs::path file;
    ~Undo() { make_immutable(file, false); }
  } undo{path()};
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  EXPECT_TRUE(store->read_only());
  EXPECT_EQ(query(store->connection(), "SELECT x FROM t"), "7");
  EXPECT_FALSE(execute_batch(store->connection(), "INSERT INTO t VALUES (8)").has_value());
}

TEST_F(StoreTest, OpeningWaitsWhileAnotherConnectionHoldsTheFile) {
  ASSERT_TRUE(Store::open(path()).has_value());
  // Another connection holds the whole file for a moment, as one merging its log at close
  // does; every statement of an open must wait for it, the first one included.
  ::sqlite3* holder = nullptr;
  ASSERT_EQ(::sqlite3_open_v2(path().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // In EXCLUSIVE locking mode the locks are kept until the connection closes, so the file stays
  // held until the thread below closes it.
  ASSERT_EQ(exec(Connection(holder), "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT * FROM vault"),
            SQLITE_OK);
  // The release needs its own thread, because this one is blocked inside Store::open in the
  // meantime.
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::sqlite3_close(holder);
  });
  auto store = Store::open(path());
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole process.
  release.join();
  ASSERT_TRUE(store.has_value()) << store.error().display();
}

TEST_F(StoreTest, MissingParentDirectoryIsADatabaseError) {
  auto store = Store::open(m_dir / "absent" / "vault.db");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), StorageError::Kind::Sqlite);
  EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST_F(StoreTest, DroppedTransactionLeavesNoTrace) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value());
  {
    auto tx = store->begin();
    ASSERT_TRUE(tx.has_value());
    // Never committed, so the transaction's destructor rolls the row back at the end of this
    // block.
    ASSERT_EQ(exec(tx->connection(), k_vault_row), SQLITE_OK);
  }
  EXPECT_EQ(query(store->connection(), "SELECT count(*) FROM vault"), "0");
  {
    auto tx = store->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_EQ(exec(tx->connection(), k_vault_row), SQLITE_OK);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(query(store->connection(), "SELECT count(*) FROM vault"), "1");
}

TEST_F(StoreTest, FailedCommitRollsBackAndReportsTheCommitError) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value());
  auto tx = store->begin();
  ASSERT_TRUE(tx.has_value());
  // A deferred foreign-key violation is only detected by COMMIT, which then leaves the
  // transaction open: exactly the case the commit must clean up.
  ASSERT_EQ(exec(tx->connection(), "PRAGMA defer_foreign_keys = ON"), SQLITE_OK);
  // No vault has this id, yet the insert succeeds because the check is deferred to COMMIT.
  ASSERT_EQ(exec(tx->connection(), key_row("vlt_missing").c_str()), SQLITE_OK);
  // commit sees that the connection is still in a transaction, rolls back, and returns the error
  // of the COMMIT and not the outcome of the rollback.
  auto committed = tx->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().kind(), StorageError::Kind::Sqlite);
  // Nonzero means autocommit is on again, so no transaction is left open.
  EXPECT_NE(::sqlite3_get_autocommit(store->connection().raw()), 0);
  EXPECT_EQ(query(store->connection(), "SELECT count(*) FROM key_records"), "0");
}

TEST_F(StoreTest, ForeignKeysAreEnforced) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value());
  const Connection c = store->connection();
  ASSERT_EQ(exec(c, k_vault_row), SQLITE_OK);
  ASSERT_EQ(exec(c, key_row("vlt_1").c_str()), SQLITE_OK);
  // The row key_1 still refers to this vault, so the delete has to fail.
  EXPECT_NE(exec(c, "DELETE FROM vault WHERE id = 'vlt_1'"), SQLITE_OK);
  EXPECT_NE(exec(c, key_row("vlt_other").c_str()), SQLITE_OK);
}

TEST_F(StoreTest, EmptyTextAndBlobAreStoredAsValuesNotNull) {
  auto store = Store::open(path());
  ASSERT_TRUE(store.has_value());
  auto stmt = Statement::prepare(store->connection(), "SELECT typeof(?1) || ',' || typeof(?2)");
  ASSERT_TRUE(stmt.has_value());
  // A default string_view or span has a null data pointer, which SQLite's bind functions would
  // store as NULL if it were passed straight on; typeof would then say "null".
  ASSERT_TRUE(stmt->bind(1, std::string_view()).has_value());
  ASSERT_TRUE(stmt->bind(2, std::span<const std::uint8_t>()).has_value());
  auto row = stmt->step();
  ASSERT_TRUE(row.has_value() && *row);
  const auto types = stmt->text(0);
  ASSERT_TRUE(types.has_value());
  EXPECT_EQ(*types, "text,blob");
}

// Pins the prefix each kind of error puts before its detail. These cases need no file, so they do
// without the fixture.
TEST(StorageError, DisplayTexts) {
  EXPECT_EQ(StorageError::sqlite("disk I/O error").display(), "database error: disk I/O error");
  EXPECT_EQ(StorageError::migration(2).display(), "migration failed at version 2");
  EXPECT_EQ(StorageError::constraint("a key with this fingerprint already exists in the vault").display(),
            "constraint violated: a key with this fingerprint already exists in the vault");
  EXPECT_EQ(StorageError::not_found("vault vlt_1").display(), "row not found: vault vlt_1");
}

}  // namespace
}  // namespace tarnwell::storage
