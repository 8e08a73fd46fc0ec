#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarnwell/core/seals.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/kdf.hpp"
#include "vault_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::ErrorCode;
using contracts::VaultState;
namespace rows = storage::rows;

class LifecycleTest : public testing::VaultFixture {
 protected:
  std::vector<rows::AuditEventRow> events() const {
    const storage::Store store = reader();
    auto vault = rows::get_vault(store.connection());
    auto list = rows::list_audit_events(store.connection(), (*vault)->id, 0);
    EXPECT_TRUE(list.has_value());
    return *list;
  }
  void expect_unlock_fails(ErrorCode code, const std::string& message) const {
    Vault vault = open_vault();
    const auto r = vault.unlock(testing::k_test_passphrase);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), code);
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(vault.state(), VaultState::Locked);
    const rows::AuditEventRow last = events().back();
    EXPECT_EQ(last.event_type, "vault_unlock_failed");
    EXPECT_EQ(last.details, R"({"code":")" + std::string(contracts::code_name(code)) + R"("})");
  }
};

TEST_F(LifecycleTest, NewVaultFileHoldsExactlyWhatCreationWrites) {
  const storage::Store store = reader();
  const auto conn = store.connection();
  const rows::VaultRow vault = **rows::get_vault(conn);
  EXPECT_TRUE(vault.id.starts_with("vlt_"));
  EXPECT_EQ(vault.format_version, 1);
  EXPECT_EQ(vault.max_audit_seq, 3);
  EXPECT_EQ(vault.max_checkpoint_seq, 2);
  ASSERT_TRUE(vault.identity_key_id.has_value());

  const auto envelopes = *rows::active_envelopes(conn, vault.id, "passphrase");
  ASSERT_EQ(envelopes.size(), 1U);
  EXPECT_TRUE(envelopes[0].id.starts_with("env_"));
  EXPECT_EQ(envelopes[0].salt.size(), 32U);
  EXPECT_EQ(envelopes[0].kdf_params, testing::floor_options().kdf.to_json());
  EXPECT_EQ(envelopes[0].created_at, vault.created_at);
  EXPECT_EQ(envelopes[0].status, "active");

  const auto domains = *rows::latest_domain_keys(conn, vault.id);
  ASSERT_EQ(domains.size(), contracts::k_domain_count);
  for (const rows::DomainKeyRow& d : domains) {
    EXPECT_EQ(d.version, 1) << d.domain;
  }

  const auto keys = *rows::list_key_records(conn, vault.id);
  ASSERT_EQ(keys.size(), 1U);
  const rows::KeyRecordRow& identity = keys[0];
  EXPECT_EQ(identity.id, *vault.identity_key_id);
  EXPECT_EQ(identity.purpose, "identity_signing");
  EXPECT_EQ(identity.algorithm, "ed25519");
  EXPECT_EQ(identity.key_type, "signing");
  EXPECT_EQ(identity.status, "active");
  EXPECT_EQ(identity.origin, "generated_locally");
  EXPECT_EQ(identity.export_policy, "non_exportable");
  EXPECT_EQ(identity.usage_policy, contracts::UsagePolicy::default_for(contracts::KeyPurpose::IdentitySigning).to_json());
  EXPECT_EQ(identity.created_at, vault.created_at);
  EXPECT_EQ(identity.activated_at, vault.created_at);
  EXPECT_FALSE(identity.expires_at.has_value());
  EXPECT_FALSE(identity.supersedes_key_id.has_value());
  EXPECT_EQ(identity.public_key.size(), 44U);
  EXPECT_EQ(identity.fingerprint, crypto::hash::fingerprint("ed25519", identity.public_key));
  EXPECT_EQ(identity.version, 1);
  EXPECT_TRUE(identity.label_ct && identity.description_ct && identity.private_key_ct && identity.pkek_wrapped &&
              identity.record_mac);

  const auto chain = events();
  ASSERT_EQ(chain.size(), 3U);
  EXPECT_EQ(chain[0].seq, 1);
  EXPECT_EQ(chain[0].event_type, "vault_created");
  EXPECT_EQ(chain[0].details, R"({"format_version":1,"kdf":"argon2id m=65536KiB t=2 p=1"})");
  EXPECT_EQ(chain[1].event_type, "key_generated");
  EXPECT_EQ(chain[1].details, R"({"algorithm":"ed25519","fingerprint":")" + identity.fingerprint + R"(","key_id":")" +
                                  identity.id + R"(","purpose":"identity_signing"})");
  const auto checkpoints = *rows::list_checkpoints(conn, vault.id);
  ASSERT_EQ(checkpoints.size(), 1U);
  EXPECT_EQ(checkpoints[0].upto_seq, 2);
  EXPECT_EQ(checkpoints[0].chain_hash, chain[1].hash);
  EXPECT_EQ(checkpoints[0].signer_key_id, identity.id);
  EXPECT_EQ(chain[2].event_type, "audit_checkpoint_created");
  EXPECT_EQ(chain[2].details, R"({"checkpoint_id":")" + checkpoints[0].id + R"(","upto_seq":2})");

  // The seal over all of it holds: unlock checks it.
  Vault unlocked = unlocked_vault();
  EXPECT_EQ(unlocked.state(), VaultState::Unlocked);
  const auto view = unlocked.list_keys();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ((*view)[0].label, "Vault identity");
  EXPECT_EQ((*view)[0].description, "Signs audit checkpoints, revocation records, and device certificates for this vault.");
  EXPECT_TRUE((*view)[0].is_vault_identity);
}

TEST_F(LifecycleTest, CreationRefusals) {
  const auto create_in = [&](const std::string& name, std::string_view passphrase, const VaultOptions& options) {
    auto store = storage::Store::open(m_dir / name);
    EXPECT_TRUE(store.has_value());
    return Vault::create(std::move(*store), passphrase, options);
  };
  {
    auto again = Vault::create(reader(), testing::k_test_passphrase, testing::floor_options());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), ErrorCode::VaultAlreadyInitialised);
    EXPECT_EQ(events().size(), 3U);
  }
  VaultOptions lenient = testing::floor_options();
  lenient.allow_weak_passphrase = true;
  const auto empty = create_in("empty.db", "", lenient);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), ErrorCode::WeakPassphrase);
  EXPECT_EQ(empty.error().message(), "passphrase must not be empty");

  ASSERT_EQ(passphrase_score("correcthorse"), 2);
  const auto weak = create_in("weak.db", "correcthorse", testing::floor_options());
  ASSERT_FALSE(weak.has_value());
  EXPECT_EQ(weak.error().code(), ErrorCode::WeakPassphrase);
  EXPECT_EQ(weak.error().message(),
            "passphrase is too guessable (zxcvbn score < 3); choose a longer one or pass an explicit override");
  EXPECT_TRUE(create_in("weak-allowed.db", "correcthorse", lenient).has_value());

  VaultOptions below_floor = testing::floor_options();
  below_floor.kdf.m_cost_kib = 1024;
  const auto cheap = create_in("cheap.db", testing::k_test_passphrase, below_floor);
  ASSERT_FALSE(cheap.has_value());
  EXPECT_EQ(cheap.error().code(), ErrorCode::CryptoFailure);
  auto store = storage::Store::open(m_dir / "cheap.db");
  EXPECT_FALSE(rows::get_vault(store->connection())->has_value());
}

TEST_F(LifecycleTest, WrongPassphraseIsAuditedAndLeavesTheVaultLocked) {
  Vault vault = open_vault();
  const auto r = vault.unlock("not the passphrase");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::InvalidPassphrase);
  EXPECT_EQ(vault.state(), VaultState::Locked);
  const auto chain = events();
  ASSERT_EQ(chain.size(), 4U);
  EXPECT_EQ(chain[3].event_type, "vault_unlock_failed");
  EXPECT_EQ(chain[3].details, R"({"code":"InvalidPassphrase"})");
  // Appended while locked: the mark stays where creation left it.
  EXPECT_EQ(VaultSeam::row(vault).max_audit_seq, 3);
  EXPECT_EQ(rows::get_vault(reader().connection())->value().max_audit_seq, 3);
  // The vault stays usable: the right passphrase still opens it.
  EXPECT_TRUE(vault.unlock(testing::k_test_passphrase).has_value());
}

TEST_F(LifecycleTest, StateSealCoversTheVaultRow) {
  for (const std::string edit : {"UPDATE vault SET state_mac = NULL", "UPDATE vault SET max_audit_seq = 2",
                                 "UPDATE vault SET max_checkpoint_seq = 1",
                                 "UPDATE vault SET identity_key_id = 'key_00000000000000000000000000000000'"}) {
    SCOPED_TRACE(edit);
    std::filesystem::copy_file(testing::template_vault(), m_path, std::filesystem::copy_options::overwrite_existing);
    sql(edit);
    expect_unlock_fails(ErrorCode::AuditChainBroken,
                        "vault state failed its integrity check \u2014 identity key or audit high-water marks were "
                        "altered");
  }
}

TEST_F(LifecycleTest, UnlockRefusesACutHistoryWithoutWritingOnIt) {
  // The template's newest event is 3, its checkpoint covers 2, and its row records both.
  for (const auto& [edit, message] :
       {std::pair<std::string, std::string>{
            "DELETE FROM audit_events WHERE seq = 3",
            "audit history ends at seq 2 but this vault recorded events up to 3 \u2014 1 were deleted"},
        std::pair<std::string, std::string>{"DELETE FROM audit_checkpoints",
                                            "signed checkpoints were deleted \u2014 the newest surviving checkpoint "
                                            "predates the recorded high-water mark"}}) {
    SCOPED_TRACE(edit);
    std::filesystem::copy_file(testing::template_vault(), m_path, std::filesystem::copy_options::overwrite_existing);
    sql(edit);
    const auto before = events();
    Vault vault = open_vault();
    const auto r = vault.unlock(testing::k_test_passphrase);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::AuditChainBroken);
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(vault.state(), VaultState::Locked);
    // Not even the failed unlock is recorded: it would carry the newest seq past the cut.
    EXPECT_EQ(events(), before);
  }
}

TEST_F(LifecycleTest, UnlockChecksTheIdentityKeysRecord) {
  const std::string identity = rows::get_vault(reader().connection())->value().identity_key_id.value_or("");
  sql("UPDATE key_records SET public_key = zeroblob(32) WHERE id = ?1", {identity});
  expect_unlock_fails(ErrorCode::CryptoFailure, "key record " + identity +
                                                    " failed its integrity check \u2014 its public key, status, or "
                                                    "policy was altered outside Tarnwell");
}

TEST_F(LifecycleTest, LockReportsACheckpointItCouldNotWrite) {
  Vault vault = unlocked_vault();
  const std::string identity = VaultSeam::row(vault).identity_key_id.value_or("");
  sql("UPDATE key_records SET private_key_ct = NULL WHERE id = ?1", {identity});
  const auto locked = vault.lock();
  ASSERT_TRUE(locked.has_value()) << locked.error().message();
  ASSERT_TRUE(locked->checkpoint_failure.has_value());
  EXPECT_EQ(locked->checkpoint_failure->code(), ErrorCode::CryptoFailure);
  EXPECT_EQ(vault.state(), VaultState::Locked);
  EXPECT_EQ(VaultSeam::key_set(vault), nullptr);
  EXPECT_EQ(events().back().event_type, "vault_locked");
}

TEST_F(LifecycleTest, DamagedKeyHierarchyIsRefused) {
  sql("DELETE FROM domain_keys WHERE domain = 'sync'");
  expect_unlock_fails(ErrorCode::CryptoFailure, "domain key 'sync' missing from store");

  std::filesystem::copy_file(testing::template_vault(), m_path, std::filesystem::copy_options::overwrite_existing);
  sql("UPDATE domain_keys SET domain = 'sync', version = 2 WHERE domain = 'backup'");
  expect_unlock_fails(ErrorCode::CryptoFailure,
                      "domain key 'sync' failed integrity check \u2014 vault data may be tampered");

  std::filesystem::copy_file(testing::template_vault(), m_path, std::filesystem::copy_options::overwrite_existing);
  sql("INSERT INTO vault (id, format_version, created_at) VALUES ('vlt_zzzz', 1, 9999999999)");
  expect_unlock_fails(ErrorCode::AuditChainBroken,
                      "more than one vault row present \u2014 the database file was tampered with");
}

TEST_F(LifecycleTest, EnvelopesAreTriedInOrderUpToEight) {
  const storage::Store store = reader();
  const std::string vault_id = rows::get_vault(store.connection())->value().id;
  const rows::EnvelopeRow real = rows::active_envelopes(store.connection(), vault_id, "passphrase")->front();
  // Puts `broken` unusable envelopes ahead of the real one, which keeps its id (its
  // associated data names it) but moves to the end of the stored order.
  const auto reorder = [&](int broken) {
    std::filesystem::copy_file(testing::template_vault(), m_path, std::filesystem::copy_options::overwrite_existing);
    sql("DELETE FROM unlock_envelopes");
    const storage::Store writer = reader();
    for (int i = 0; i < broken; ++i) {
      rows::EnvelopeRow decoy = real;
      decoy.id = "env_decoy" + std::to_string(i);
      decoy.kdf_params = "{}";
      ASSERT_TRUE(rows::insert_envelope(writer.connection(), decoy).has_value());
    }
    ASSERT_TRUE(rows::insert_envelope(writer.connection(), real).has_value());
  };
  reorder(1);
  EXPECT_TRUE(unlocked_vault().is_unlocked());
  reorder(8);
  Vault vault = open_vault();
  const auto ninth = vault.unlock(testing::k_test_passphrase);
  ASSERT_FALSE(ninth.has_value());
  EXPECT_EQ(ninth.error().code(), ErrorCode::InvalidPassphrase);

  sql("UPDATE unlock_envelopes SET status = 'revoked'");
  expect_unlock_fails(ErrorCode::RecoveryFailed, "no active passphrase envelope exists for this vault");
}

TEST_F(LifecycleTest, TransitionsAndLock) {
  Vault vault = unlocked_vault();
  const auto twice = vault.unlock(testing::k_test_passphrase);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().code(), ErrorCode::InvalidStateTransition);
  EXPECT_EQ(vault.state(), VaultState::Unlocked);

  const std::int64_t before = events().back().seq;
  ASSERT_NE(VaultSeam::key_set(vault), nullptr);
  const auto locked = vault.lock();
  ASSERT_TRUE(locked.has_value());
  EXPECT_FALSE(locked->checkpoint_failure.has_value());
  EXPECT_EQ(vault.state(), VaultState::Locked);
  // Every gate checks the state first, so a key set kept past the lock would show nowhere
  // but here: it must be gone, not merely out of reach.
  EXPECT_EQ(VaultSeam::key_set(vault), nullptr);
  const auto chain = events();
  // A checkpoint over everything up to the lock, its own event, then the lock itself.
  ASSERT_EQ(chain.size(), static_cast<std::size_t>(before) + 2);
  EXPECT_EQ(chain[chain.size() - 2].event_type, "audit_checkpoint_created");
  EXPECT_EQ(chain.back().event_type, "vault_locked");
  EXPECT_EQ(chain.back().details, "{}");
  const auto report = vault.verify_audit();
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->uncheckpointed_tail, 2U);

  const auto again = vault.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), ErrorCode::VaultLocked);
}

}  // namespace
}  // namespace tarnwell::core
