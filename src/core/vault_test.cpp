/*
 * Checks what a vault reports and refuses before any unlock, once over a file with no vault row
 * and once over a file that holds one. Both tests open the vault on the fixture's store, then use
 * VaultSeam to call the gates, append events and read rows on the vault's own connection.
 */
#include "tarnwell/core/vault.hpp"

#include <gtest/gtest.h>

#include "test_fixture.hpp"
#include "vault_seam.hpp"

namespace tarnwell::core {
namespace {

using contracts::ErrorCode;
using contracts::VaultState;
namespace rows = storage::rows;

class VaultTest : public testing::StoreFixture {
 protected:
  // The vault takes over the fixture's store, so a test must insert its rows before calling this.
  // Afterwards the file is reached through VaultSeam::connection.
  Vault open_vault() {
    auto vault = Vault::open(std::move(*m_store));
    m_store.reset();
    EXPECT_TRUE(vault.has_value());
    return std::move(*vault);
  }
};

TEST_F(VaultTest, EmptyFileIsUninitialisedBehindBothGates) {
  Vault vault = open_vault();
  EXPECT_EQ(vault.state(), VaultState::Uninitialised);
  EXPECT_EQ(vault.info(), std::nullopt);
  EXPECT_EQ(VaultSeam::require_vault(vault).error().code(), ErrorCode::VaultUninitialised);
  // With no vault in the file, this gate too answers uninitialised rather than locked.
  EXPECT_EQ(VaultSeam::require_unlocked(vault).error().code(), ErrorCode::VaultUninitialised);
  const auto r = VaultSeam::record_event(vault, AuditEventType::VaultLocked, EventDetails());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::VaultUninitialised);
  EXPECT_EQ(r.error().message(), "Create a vault first with `tarnwell init`.");
}

TEST_F(VaultTest, ExistingVaultOpensLockedAndAuditsWithoutRaisingMarks) {
  const rows::VaultRow row = testing::sample_vault_row();
  ASSERT_TRUE(rows::insert_vault(conn(), row).has_value());
  Vault vault = open_vault();
  EXPECT_EQ(vault.state(), VaultState::Locked);
  EXPECT_EQ(vault.info(), (VaultInfo{.id = row.id, .identity_key_id = row.identity_key_id}));
  EXPECT_EQ(VaultSeam::row(vault), row);
  EXPECT_TRUE(VaultSeam::require_vault(vault).has_value());
  const auto locked = VaultSeam::require_unlocked(vault);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code(), ErrorCode::VaultLocked);

  ASSERT_TRUE(
      VaultSeam::record_event(vault, AuditEventType::VaultUnlockFailed, EventDetails().add("code", "InvalidPassphrase"))
          .has_value());
  const auto events = rows::list_audit_events(VaultSeam::connection(vault), row.id, 1);
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 1U);
  EXPECT_EQ((*events)[0].details, R"({"code":"InvalidPassphrase"})");
  // The row in the file still equals the one inserted, so appending an event to a locked vault
  // changed no field of it.
  const auto stored = rows::get_vault(VaultSeam::connection(vault));
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(**stored, row);
}

}  // namespace
}  // namespace tarnwell::core
