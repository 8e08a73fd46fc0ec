// Audit verification against a real vault file edited behind the program's back: every
// kind of damage must be refused with its own code and message, and a refused
// verification must leave the file exactly as it found it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vault_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::ErrorCode;
namespace rows = storage::rows;

const std::string k_events_removed = "checkpoint {checkpoint} covers seq 2 but chain head at that point is 1 \u2014 "
                                     "events were removed";
const std::string k_checkpoints_deleted =
    "signed checkpoints were deleted \u2014 the newest surviving checkpoint predates the recorded high-water mark";

class AuditVerifyTest : public testing::VaultFixture {
 protected:
  // Everything verification reads or could write, to show a refusal writes nothing.
  struct Contents {
    std::optional<rows::VaultRow> vault;
    std::vector<rows::AuditEventRow> events;
    std::vector<rows::CheckpointRow> checkpoints;
    std::vector<rows::KeyRecordRow> keys;

    friend bool operator==(const Contents&, const Contents&) = default;
  };

  void SetUp() override {
    VaultFixture::SetUp();
    const storage::Store store = reader();
    const rows::VaultRow vault = rows::get_vault(store.connection())->value();
    m_vault_id = vault.id;
    m_identity_id = vault.identity_key_id.value_or("");
    m_checkpoint_id = rows::list_checkpoints(store.connection(), m_vault_id)->front().id;
  }

  Contents contents() const {
    const storage::Store store = reader();
    const auto conn = store.connection();
    return {rows::get_vault(conn).value(), rows::list_audit_events(conn, m_vault_id, 0).value(),
            rows::list_checkpoints(conn, m_vault_id).value(), rows::list_key_records(conn, m_vault_id).value()};
  }
  void fresh_copy() const {
    std::filesystem::copy_file(testing::template_vault(), m_path, std::filesystem::copy_options::overwrite_existing);
  }
  // `message` may name {checkpoint} and {identity}, the ids every copy of the template shares.
  void expect_refused(Vault& vault, ErrorCode code, const std::string& message) const {
    const Contents before = contents();
    const auto report = vault.verify_audit();
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().code(), code);
    EXPECT_EQ(report.error().message(), fmt::format(fmt::runtime(message), fmt::arg("checkpoint", m_checkpoint_id),
                                                    fmt::arg("identity", m_identity_id)));
    EXPECT_EQ(contents(), before);
  }

  std::string m_vault_id;
  std::string m_identity_id;
  std::string m_checkpoint_id;
};

TEST_F(AuditVerifyTest, CleanVaultVerifiesAndRecordsIt) {
  Vault vault = open_vault();
  const auto report = vault.verify_audit();
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(*report, (AuditReport{.head_seq = 3,
                                  .events = 3,
                                  .checkpoints_total = 1,
                                  .checkpoints_verified = 1,
                                  .uncheckpointed_tail = 1,
                                  .chain_ok = true,
                                  .high_water_checked = false}));
  const Contents after = contents();
  ASSERT_EQ(after.events.size(), 4U);
  EXPECT_EQ(after.events.back().seq, 4);
  EXPECT_EQ(after.events.back().event_type, "audit_verified");
  EXPECT_EQ(after.events.back().details, R"({"checkpoints":1,"events":3})");

  // The recorded verification is itself history the next one covers.
  const auto again = vault.verify_audit();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->events, 4U);
  EXPECT_EQ(again->uncheckpointed_tail, 2U);
  EXPECT_EQ(again->head_seq, 4);
}

TEST_F(AuditVerifyTest, TailReturnsTheNewestEventsOldestFirst) {
  const Vault vault = open_vault();
  const auto seqs = [&](std::int64_t count) {
    const auto tail = vault.audit_events(count);
    EXPECT_TRUE(tail.has_value());
    std::vector<std::int64_t> out;
    for (const AuditEntry& e : tail.value_or(std::vector<AuditEntry>{})) {
      out.push_back(e.seq);
    }
    return out;
  };
  EXPECT_EQ(seqs(5), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(seqs(3), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(seqs(2), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(seqs(1), (std::vector<std::int64_t>{3}));

  sql("DELETE FROM vault");
  const auto none = open_vault().audit_events(1);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), ErrorCode::VaultUninitialised);
}

// Damage that a locked vault detects: nothing here needs the keys.
TEST_F(AuditVerifyTest, EveryEditOfTheFileIsRefusedWithItsOwnMessage) {
  const auto bad_hash = [](int seq) {
    return fmt::format("audit chain broken at seq {}: stored hash does not match recomputed hash", seq);
  };
  const auto bad_link = [](int seq) {
    return fmt::format("audit chain broken at seq {}: prev_hash does not link to prior event", seq);
  };
  const struct {
    std::string edit;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {"DELETE FROM vault", ErrorCode::VaultUninitialised, std::string(contracts::hint(ErrorCode::VaultUninitialised))},
      {"DELETE FROM audit_events", ErrorCode::AuditChainBroken,
       "audit history is empty for an initialised vault \u2014 every event was deleted"},

      // The chain, before any checkpoint is looked at. No edit yields "sequence not strictly
      // increasing": seq is the table's integer primary key, so rows always come back in
      // strictly increasing order.
      {"UPDATE audit_events SET details = '{}' WHERE seq = 2", ErrorCode::AuditChainBroken, bad_hash(2)},
      {"UPDATE audit_events SET ts = ts + 1 WHERE seq = 1", ErrorCode::AuditChainBroken, bad_hash(1)},
      {"UPDATE audit_events SET hash = zeroblob(32) WHERE seq = 3", ErrorCode::AuditChainBroken, bad_hash(3)},
      {"DELETE FROM audit_events WHERE seq = 2", ErrorCode::AuditChainBroken, bad_link(3)},
      {"DELETE FROM audit_events WHERE seq = 1", ErrorCode::AuditChainBroken, bad_link(2)},
      {"UPDATE audit_events SET seq = 9 WHERE seq = 2", ErrorCode::AuditChainBroken, bad_link(3)},
      {"UPDATE audit_events SET prev_hash = X'00' WHERE seq = 2", ErrorCode::AuditChainBroken, bad_link(2)},
      // An event added by hand cannot carry a hash that links without recomputing it.
      {"INSERT INTO audit_events (seq, vault_id, ts, event_type, details, prev_hash, hash) "
       "SELECT 4, vault_id, ts, 'vault_locked', '{}', hash, hash FROM audit_events WHERE seq = 3",
       ErrorCode::AuditChainBroken, bad_hash(4)},

      // The checkpoint against the run it covers.
      {"UPDATE audit_checkpoints SET upto_seq = 0", ErrorCode::AuditChainBroken,
       "checkpoint references an empty chain"},
      // A truncated history still links, but no longer reaches what was signed.
      {"DELETE FROM audit_events WHERE seq >= 2", ErrorCode::AuditChainBroken, k_events_removed},
      {"UPDATE audit_checkpoints SET upto_seq = 7", ErrorCode::AuditChainBroken,
       "checkpoint {checkpoint} covers seq 7 but chain head at that point is 3 \u2014 events were removed"},

      // Its signer.
      {"DELETE FROM key_records", ErrorCode::AuditChainBroken, "checkpoint signer key record missing"},
      // Whoever can edit the file can add a key of their own; only the identity key counts.
      {"CREATE TEMP TABLE forged AS SELECT * FROM key_records;"
       "UPDATE forged SET id = 'key_forged', fingerprint = 'sha256:forged';"
       "INSERT INTO key_records SELECT * FROM forged;"
       "UPDATE audit_checkpoints SET signer_key_id = 'key_forged'",
       ErrorCode::AuditChainBroken, "checkpoint {checkpoint} is not signed by the vault identity key"},
      {"UPDATE vault SET identity_key_id = NULL", ErrorCode::AuditChainBroken,
       "checkpoint {checkpoint} is not signed by the vault identity key"},
      {"UPDATE key_records SET algorithm = 'rsa4096'", ErrorCode::AlgorithmUnsupported,
       std::string(contracts::hint(ErrorCode::AlgorithmUnsupported))},
      {"UPDATE key_records SET algorithm = 'x25519', "
       "public_key = X'0900000000000000000000000000000000000000000000000000000000000000'",
       ErrorCode::AuditChainBroken, "checkpoint signer is not a signing key"},

      // Its hash and signature.
      {"UPDATE audit_checkpoints SET chain_hash = X'00'", ErrorCode::AuditChainBroken, "checkpoint hash malformed"},
      {"UPDATE audit_checkpoints SET chain_hash = (SELECT hash FROM audit_events WHERE seq = 1)",
       ErrorCode::AuditChainBroken, "checkpoint chain hash does not match recomputed history"},
      {"UPDATE audit_checkpoints SET signature = zeroblob(64)", ErrorCode::AuditChainBroken,
       "checkpoint invalid: signature does not verify"},
      {R"(UPDATE audit_checkpoints SET statement = replace(statement, '"v":1', '"v":2'))", ErrorCode::AuditChainBroken,
       "checkpoint invalid: signature does not verify"},
      // Moved onto a later head whose hash it copies: the signed statement still names seq 2.
      {"UPDATE audit_checkpoints SET upto_seq = 3, chain_hash = (SELECT hash FROM audit_events WHERE seq = 3)",
       ErrorCode::AuditChainBroken, "checkpoint invalid: statement does not match expected chain state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    fresh_copy();
    sql(c.edit);
    Vault vault = open_vault();
    expect_refused(vault, c.code, c.message);
  }
}

TEST_F(AuditVerifyTest, UnlockedVerificationChecksTheSignerSeal) {
  // Unlock refuses an edited identity record; one edited while the vault is open is
  // caught by the verification itself.
  Vault vault = unlocked_vault();
  sql("UPDATE key_records SET activated_at = activated_at + 1");
  // Locked, the record seal cannot be checked, so the edit passes unnoticed there.
  ASSERT_TRUE(open_vault().verify_audit().has_value());
  expect_refused(vault, ErrorCode::CryptoFailure,
                 "key record {identity} failed its integrity check \u2014 its public key, status, or policy was "
                 "altered outside Tarnwell");
}

TEST_F(AuditVerifyTest, UnlockedVerificationSeesEventsDeletedFromTheEnd) {
  Vault vault = unlocked_vault();  // seq 4: vault_unlocked
  ASSERT_TRUE(vault.verify_audit().has_value());  // seq 5
  const auto report = vault.verify_audit();       // seq 6
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_TRUE(report->high_water_checked);
  EXPECT_EQ(report->uncheckpointed_tail, 3U);
  EXPECT_EQ(VaultSeam::row(vault).max_audit_seq, 6);

  // A truncated chain still links; only the mark in the vault row shows the loss, locked
  // or not, and nothing is ever written on top of the cut.
  const std::string cut = "audit history ends at seq 3 but this vault recorded events up to 6 \u2014 3 were deleted";
  sql("DELETE FROM audit_events WHERE seq >= 4");
  expect_refused(vault, ErrorCode::AuditChainBroken, cut);
  Vault locked = open_vault();
  expect_refused(locked, ErrorCode::AuditChainBroken, cut);
  for (Vault* v : {&vault, &locked}) {
    const auto appended = VaultSeam::record_event(*v, AuditEventType::VaultLocked, EventDetails());
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error().message(), cut);
  }
  EXPECT_EQ(contents().events.back().seq, 3);
}

TEST_F(AuditVerifyTest, TheFullCheckFindsEveryFailedSealAsABrokenHistory) {
  sql("INSERT INTO key_records SELECT 'key_copy', vault_id, label_ct, description_ct, key_type, algorithm, purpose,"
      " public_key, private_key_ct, pkek_wrapped, hardware_reference, platform_reference, created_at + 1,"
      " activated_at, last_used_at, expires_at, rotated_at, revoked_at, destroyed_at, status, origin, export_policy,"
      " usage_policy, parent_key_id, supersedes_key_id, 'sha256:copy', metadata_ct, version, record_mac"
      " FROM key_records");
  Vault locked = open_vault();
  ASSERT_TRUE(locked.verify_audit().has_value());  // nothing to see without the passphrase
  const auto refused = locked.verify_audit(AuditDepth::HistoryAndSeals);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), ErrorCode::VaultLocked);

  Vault vault = unlocked_vault();
  const auto report = vault.verify_audit(AuditDepth::HistoryAndSeals);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().code(), ErrorCode::AuditChainBroken);
  EXPECT_EQ(report.error().message(), "key record key_copy failed its integrity check \u2014 its public key, status, "
                                      "or policy was altered outside Tarnwell");

  sql("DELETE FROM key_records WHERE id = 'key_copy'");
  const auto whole = vault.verify_audit(AuditDepth::HistoryAndSeals);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_TRUE(whole->high_water_checked);
}

TEST_F(AuditVerifyTest, AnEventMovedToAnotherVaultIsNamed) {
  sql("UPDATE audit_events SET vault_id = 'vlt_other' WHERE seq = 2");
  Vault vault = open_vault();
  expect_refused(vault, ErrorCode::AuditChainBroken, "audit event 2 belongs to another vault");
}

TEST_F(AuditVerifyTest, NewCheckpointCoversAllButItsOwnEventAndCannotBeDeleted) {
  Vault vault = unlocked_vault();  // seq 4: vault_unlocked
  ASSERT_TRUE(VaultSeam::audit_checkpoint(vault).has_value());

  const Contents stored = contents();
  ASSERT_EQ(stored.checkpoints.size(), 2U);
  const rows::CheckpointRow& newest = stored.checkpoints.back();
  EXPECT_EQ(newest.upto_seq, 4);
  EXPECT_EQ(newest.signer_key_id, m_identity_id);
  EXPECT_EQ(stored.vault->max_checkpoint_seq, newest.upto_seq);
  EXPECT_EQ(VaultSeam::row(vault).max_checkpoint_seq, newest.upto_seq);
  EXPECT_EQ(stored.events.back().event_type, "audit_checkpoint_created");
  EXPECT_EQ(stored.events.back().details, R"({"checkpoint_id":")" + newest.id + R"(","upto_seq":4})");

  const auto report = vault.verify_audit();
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(*report, (AuditReport{.head_seq = 5,
                                  .events = 5,
                                  .checkpoints_total = 2,
                                  .checkpoints_verified = 2,
                                  .uncheckpointed_tail = 1,
                                  .chain_ok = true,
                                  .high_water_checked = true}));

  // The older checkpoint still verifies on its own; only the mark says a newer one existed.
  sql("DELETE FROM audit_checkpoints WHERE id = ?1", {newest.id});
  expect_refused(vault, ErrorCode::AuditChainBroken, k_checkpoints_deleted);
  sql("DELETE FROM audit_checkpoints");
  expect_refused(vault, ErrorCode::AuditChainBroken, k_checkpoints_deleted);
}

}  // namespace
}  // namespace tarnwell::core
