// Test support for the lifecycle, key and audit tests: every test gets its own copy of one
// vault created at the KDF floor (creation and each unlock cost a derivation), and can
// edit that file behind the program's back through a second connection.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"
#include "vault_seam.hpp"

namespace tarnwell::core::testing {

inline constexpr std::string_view k_test_passphrase = "velvet crayon harbour ostrich 1987";

inline VaultOptions floor_options() {
  VaultOptions options;
  options.kdf = crypto::kdf::KdfParams{
      .algorithm = "argon2id", .version = 1, .m_cost_kib = 65'536, .t_cost = 2, .parallelism = 1};
  return options;
}

// The vault every test copies, created once per process and removed at its end.
inline const std::filesystem::path& template_vault() {
  struct Template {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarnwell-core-template-" + std::to_string(::getpid()));
    std::filesystem::path file = dir / "vault.db";
    Template() {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      auto store = storage::Store::open(file);
      EXPECT_TRUE(store.has_value());
      // Dropped unlocked, so the file holds exactly what creation wrote.
      auto vault = Vault::create(std::move(*store), k_test_passphrase, floor_options());
      EXPECT_TRUE(vault.has_value()) << vault.error().message();
    }
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;
    ~Template() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  static const Template made;
  return made.file;
}

class VaultFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(::sodium_init(), 0); }
  static void TearDownTestSuite() {}

  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("tarnwell-core-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_path = m_dir / "vault.db";
    std::filesystem::copy_file(template_vault(), m_path);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  Vault open_vault() const {
    auto store = storage::Store::open(m_path);
    EXPECT_TRUE(store.has_value());
    auto vault = Vault::open(std::move(*store));
    EXPECT_TRUE(vault.has_value());
    return std::move(*vault);
  }
  Vault unlocked_vault() const {
    Vault vault = open_vault();
    const auto r = vault.unlock(k_test_passphrase);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return vault;
  }
  // Runs SQL on a connection of its own, foreign keys off, as someone editing the file.
  void sql(const std::string& statement) const {
    ::sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = ::sqlite3_exec(db, ("PRAGMA foreign_keys=OFF; " + statement).c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << statement << ": " << (message != nullptr ? message : "");
    ::sqlite3_free(message);
    ::sqlite3_close(db);
  }
  // Puts `public_key` on the record `id`, which no operation of the program changes, the
  // way someone editing the file would: fixed text, the values bound.
  void replace_public_key(const std::string& id, const storage::rows::Bytes& public_key) const {
    ::sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
    ::sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(::sqlite3_prepare_v2(db, "UPDATE key_records SET public_key = ?1 WHERE id = ?2", -1, &stmt, nullptr),
              SQLITE_OK);
    ::sqlite3_bind_blob(stmt, 1, public_key.data(), static_cast<int>(public_key.size()), SQLITE_TRANSIENT);
    ::sqlite3_bind_text(stmt, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(::sqlite3_step(stmt), SQLITE_DONE);
    EXPECT_EQ(::sqlite3_changes(db), 1);
    ::sqlite3_finalize(stmt);
    ::sqlite3_close(db);
  }
  // The key record as stored in the file now.
  storage::rows::KeyRecordRow stored(const std::string& id) const {
    const storage::Store store = reader();
    const std::string vault_id = storage::rows::get_vault(store.connection())->value().id;
    return storage::rows::get_key_record(store.connection(), vault_id, id)->value();
  }
  // Changes a record as the program itself would, seal included.
  void edit_sealed(Vault& vault, const std::string& id,
                   const std::function<void(storage::rows::KeyRecordRow&)>& edit) const {
    storage::rows::KeyRecordRow row = stored(id);
    edit(row);
    ASSERT_TRUE(reseal_key_record(VaultSeam::connection(vault), VaultSeam::keys(vault), row).has_value());
  }
  // Changes the stored key record `id` through the row layer and keeps its seal as it was,
  // as someone editing the file without the vault's keys would.
  void edit_unsealed(const std::string& id, const std::function<void(storage::rows::KeyRecordRow&)>& edit) const {
    storage::rows::KeyRecordRow row = stored(id);
    edit(row);
    const storage::Store store = reader();
    ASSERT_TRUE(storage::rows::update_key_record(store.connection(), row).has_value());
  }
  // The stored events of one type, oldest first.
  std::vector<storage::rows::AuditEventRow> events_of_type(const std::string& type) const {
    const storage::Store store = reader();
    const std::string vault_id = storage::rows::get_vault(store.connection())->value().id;
    std::vector<storage::rows::AuditEventRow> all =
        storage::rows::list_audit_events(store.connection(), vault_id, 0).value();
    std::erase_if(all, [&type](const storage::rows::AuditEventRow& e) { return e.event_type != type; });
    return all;
  }
  // A second connection for reading rows through the row layer.
  storage::Store reader() const {
    auto store = storage::Store::open(m_path);
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
  }

  std::filesystem::path m_dir;
  std::filesystem::path m_path;
};

}  // namespace tarnwell::core::testing
