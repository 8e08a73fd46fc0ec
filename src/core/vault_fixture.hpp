// Test support for the lifecycle, key and audit tests: every test gets its own copy of one
// vault created at the KDF floor (creation and each unlock cost a derivation), and can
// edit that file behind the program's back through a second connection.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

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
  // A value bound to a statement's ?N.
  using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string, storage::rows::Bytes>;
  static void bind(::sqlite3_stmt* stmt, int index, const SqlValue& value) {
    if (index > ::sqlite3_bind_parameter_count(stmt)) {
      return;
    }
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = ::sqlite3_bind_int64(stmt, index, *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      rc = ::sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else if (const auto* blob = std::get_if<storage::rows::Bytes>(&value)) {
      rc = ::sqlite3_bind_blob(stmt, index, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    } else {
      rc = ::sqlite3_bind_null(stmt, index);
    }
    EXPECT_EQ(rc, SQLITE_OK);
  }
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
  // Runs SQL on a connection of its own, foreign keys off, as someone editing the file would:
  // fixed text, each statement's ?1, ?2, … bound to `values` in order. Returns the rows changed.
  int sql(std::string_view statements, std::initializer_list<SqlValue> values = {}) const {
    ::sqlite3* db = nullptr;
    EXPECT_EQ(::sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(::sqlite3_exec(db, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr), SQLITE_OK);
    const char* next = statements.data();
    const char* const end = statements.data() + statements.size();
    while (next < end) {
      ::sqlite3_stmt* stmt = nullptr;
      const int prepared = ::sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &stmt, &next);
      EXPECT_EQ(prepared, SQLITE_OK) << statements << ": " << ::sqlite3_errmsg(db);
      if (stmt == nullptr) {
        break;  // only blanks or a comment were left, or the text did not prepare
      }
      EXPECT_LE(::sqlite3_bind_parameter_count(stmt), static_cast<int>(values.size())) << statements;
      int index = 1;
      for (const SqlValue& value : values) {
        bind(stmt, index++, value);
      }
      EXPECT_EQ(::sqlite3_step(stmt), SQLITE_DONE) << statements << ": " << ::sqlite3_errmsg(db);
      ::sqlite3_finalize(stmt);
    }
    const int changed = ::sqlite3_total_changes(db);
    ::sqlite3_close(db);
    return changed;
  }
  // Puts `public_key` on the record `id`, which no operation of the program changes, the
  // way someone editing the file would.
  void replace_public_key(const std::string& id, const storage::rows::Bytes& public_key) const {
    EXPECT_EQ(sql("UPDATE key_records SET public_key = ?1 WHERE id = ?2", {public_key, id}), 1);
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
