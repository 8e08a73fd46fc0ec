// Test support for the core's unit tests: a fresh vault file in a temporary directory, a
// vault row, and a full set of random domain keys.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/crypto/random.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core::testing {

inline UnlockedKeys full_key_set() {
  UnlockedKeys keys(crypto::keys::random_key32());
  for (const contracts::Domain d : contracts::all_domains()) {
    keys.set_domain(d, crypto::keys::random_key32());
  }
  return keys;
}

inline storage::rows::VaultRow sample_vault_row(std::string id = "vlt_00000000000000000000000000000001") {
  storage::rows::VaultRow row;
  row.id = std::move(id);
  row.format_version = 1;
  row.created_at = 1700000000;
  row.identity_key_id = "key_00000000000000000000000000000001";
  return row;
}

class StoreFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_GE(::sodium_init(), 0); }
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("tarnwell-core-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    auto store = storage::Store::open(m_dir / "vault.db");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    m_store.emplace(std::move(*store));
  }
  void TearDown() override {
    m_store.reset();
    std::filesystem::remove_all(m_dir);
  }
  [[nodiscard]] storage::Connection conn() const { return m_store->connection(); }

  std::filesystem::path m_dir;
  std::optional<storage::Store> m_store;
};

}  // namespace tarnwell::core::testing
