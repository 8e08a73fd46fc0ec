/*
 * Exercises units of work against an SQLite store: how events link, when the marks and seal move,
 * what is left with and without a commit, and which histories are refused. The fixture lays down
 * one vault row before each test and wraps open, append and commit in one helper, so tests can
 * compare stored rows directly. Some tests change rows or marks outside a unit to stage the damage
 * that the checks look for. Two plain tests at the end pin the JSON form of event details and the
 * stored event names.
 */
#include "unit_of_work.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tarnwell/audit/chain.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/seals.hpp"
#include "test_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::Domain;
using contracts::ErrorCode;
namespace rows = storage::rows;

class UnitOfWorkTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Inserted directly and not through a unit, so the log is still empty and a test's first
    // appended event gets seq 1.
    ASSERT_TRUE(rows::insert_vault(conn(), m_vault).has_value());
  }
  rows::VaultRow stored_vault() const {
    auto row = rows::get_vault(conn());
    EXPECT_TRUE(row.has_value() && row->has_value());
    return **row;
  }
  std::vector<rows::AuditEventRow> events() const { return rows::list_audit_events(conn(), m_vault.id, 0).value(); }
  // One unit that appends one event and commits; returns the resealed row it hands back.
  std::expected<std::optional<rows::VaultRow>, contracts::TarnwellError> append(
      const UnlockedKeys* keys, AuditEventType type, const EventDetails& details = EventDetails(),
      const std::string& vault_id = {}) {
    // An empty vault_id stands for the fixture's own vault; passing another id opens a unit whose
    // id does not match the stored row.
    TW_TRY_ASSIGN(UnitOfWork work, UnitOfWork::open(*m_store, vault_id.empty() ? m_vault.id : vault_id, keys));
    // A failed append returns here, before commit, and the unit's destructor then rolls back.
    TW_TRY(work.append(type, details));
    return std::move(work).commit();
  }
  // Stores marks as the program would, under a fresh seal.
  void set_marks(const UnlockedKeys& keys, std::int64_t audit_seq, std::int64_t checkpoint_seq) {
    // Starting from the stored row keeps its other fields under the new MAC. The marks are written
    // outright, so unlike raise_marks this can also lower them.
    rows::VaultRow row = stored_vault();
    row.max_audit_seq = audit_seq;
    row.max_checkpoint_seq = checkpoint_seq;
    const Seal seal = compute_vault_mac(keys.domain(Domain::AuditDetails).value().get(), row);
    ASSERT_TRUE(rows::update_vault_marks(conn(), row.id, audit_seq, checkpoint_seq, rows::Bytes(seal.begin(), seal.end()))
                    .has_value());
  }
  rows::VaultRow m_vault = testing::sample_vault_row();
};

TEST_F(UnitOfWorkTest, EventsLinkFromGenesisWithSortedDetails) {
  // "b" is added before "a", so the stored text checked below shows that the keys are sorted.
  ASSERT_TRUE(append(nullptr, AuditEventType::VaultCreated, EventDetails().add("b", std::int64_t{1}).add("a", std::int64_t{2}))
                  .has_value());
  ASSERT_TRUE(append(nullptr, AuditEventType::VaultLocked).has_value());
  const std::vector<rows::AuditEventRow> stored = events();
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[0].seq, 1);
  // The first event links to the genesis hash, which is 32 zero bytes.
  EXPECT_EQ(stored[0].prev_hash, rows::Bytes(32, 0));
  EXPECT_EQ(stored[0].details, R"({"a":2,"b":1})");
  EXPECT_EQ(stored[0].event_type, "vault_created");
  EXPECT_EQ(stored[1].seq, 2);
  EXPECT_EQ(stored[1].prev_hash, stored[0].hash);
  EXPECT_EQ(stored[1].details, "{}");
  std::vector<audit::EventView> views;
  for (const auto& e : stored) {
    views.push_back({e.seq, e.ts, e.vault_id, e.event_type, e.details, e.prev_hash, e.hash});
  }
  // The chain verifier judges the rows as they were read back, in addition to the direct link
  // comparison above.
  const auto chain = audit::verify_chain(views);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->count, 2U);
}

TEST_F(UnitOfWorkTest, LockedAppendLeavesMarksAndSealAlone) {
  const rows::VaultRow before = stored_vault();
  const auto r = append(nullptr, AuditEventType::VaultUnlockFailed, EventDetails().add("code", "InvalidPassphrase"));
  ASSERT_TRUE(r.has_value());
  // A keyless unit raises no mark, so commit has no row to hand back. The whole-row comparison
  // that follows covers the marks and the MAC together.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(stored_vault(), before);
}

TEST_F(UnitOfWorkTest, UnlockedAppendRaisesTheMarkUnderAFreshSeal) {
  const UnlockedKeys keys = testing::full_key_set();
  // This keyless event takes seq 1 without moving the mark, so the keyed one after it has to lift
  // the mark from 0 to 2 in one step.
  ASSERT_TRUE(append(nullptr, AuditEventType::VaultCreated).has_value());
  const auto r = append(&keys, AuditEventType::VaultUnlockFailed, EventDetails().add("code", "InvalidPassphrase"));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const rows::VaultRow after = stored_vault();
  EXPECT_EQ(after.max_audit_seq, 2);
  EXPECT_EQ(after.max_checkpoint_seq, 0);
  ASSERT_TRUE(r->has_value());
  // Vault::finish adopts the returned row as its cached copy, so it has to equal the stored one in
  // full.
  EXPECT_EQ(**r, after);
  EXPECT_TRUE(check_vault_seal(keys, after).has_value());
}

TEST_F(UnitOfWorkTest, NothingStaysWithoutCommit) {
  const UnlockedKeys keys = testing::full_key_set();
  const rows::VaultRow before = stored_vault();
  {
    // The inner scope destroys the unit uncommitted, and that is what triggers the rollback; the
    // checks after the brace depend on it.
    auto work = UnitOfWork::open(*m_store, m_vault.id, &keys);
    ASSERT_TRUE(work.has_value());
    ASSERT_TRUE(work->append(AuditEventType::VaultUnlocked, EventDetails()).has_value());
    // The second append runs its head check against the event and the mark that the first one
    // wrote in the same open transaction.
    ASSERT_TRUE(work->append(AuditEventType::VaultLocked, EventDetails()).has_value());
    EXPECT_EQ(events().size(), 2U);  // seen inside the unit
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(stored_vault(), before);
}

TEST_F(UnitOfWorkTest, CheckpointPinsTheNewestEventAndRaisesBothMarks) {
  const UnlockedKeys keys = testing::full_key_set();
  const auto signer = crypto::sign::SigningKeypair::generate(crypto::KeyAlgorithm::Ed25519).value();
  {
    // A scope of its own ends the refused unit's transaction before the next unit is opened on the
    // same store.
    auto empty = UnitOfWork::open(*m_store, m_vault.id, &keys);
    ASSERT_TRUE(empty.has_value());
    const auto refused = empty->checkpoint(signer, "key_1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "cannot checkpoint an empty chain");
  }
  ASSERT_TRUE(append(&keys, AuditEventType::VaultCreated).has_value());
  ASSERT_TRUE(append(&keys, AuditEventType::VaultUnlocked).has_value());
  auto work = UnitOfWork::open(*m_store, m_vault.id, &keys);
  ASSERT_TRUE(work.has_value());
  ASSERT_TRUE(work->checkpoint(signer, "key_1").has_value());
  const auto resealed = std::move(*work).commit();
  ASSERT_TRUE(resealed.has_value() && resealed->has_value());

  const std::vector<rows::CheckpointRow> checkpoints = rows::list_checkpoints(conn(), m_vault.id).value();
  ASSERT_EQ(checkpoints.size(), 1U);
  EXPECT_EQ(checkpoints[0].upto_seq, 2);
  EXPECT_EQ(checkpoints[0].signer_key_id, "key_1");
  const std::vector<rows::AuditEventRow> stored = events();
  ASSERT_EQ(stored.size(), 3U);
  // stored[1] is event 2, the newest when the statement was signed. stored[2] is the checkpoint's
  // own event, which lies outside what was signed.
  EXPECT_EQ(checkpoints[0].chain_hash, stored[1].hash);
  EXPECT_EQ(stored[2].event_type, "audit_checkpoint_created");
  const rows::VaultRow after = stored_vault();
  // The nested append raises the event mark to 3, then the final raise sets the checkpoint mark to
  // 2 and keeps the 3.
  EXPECT_EQ(after.max_audit_seq, 3);
  EXPECT_EQ(after.max_checkpoint_seq, 2);
  EXPECT_EQ(**resealed, after);
  EXPECT_TRUE(check_vault_seal(keys, after).has_value());
}

TEST_F(UnitOfWorkTest, RefusalsOfTheMarkRaise) {
  const UnlockedKeys keys = testing::full_key_set();
  // The id differs from the stored row's, so the refusal comes from checked_head, before an event
  // is inserted.
  const auto other = append(&keys, AuditEventType::VaultUnlocked, EventDetails(), "vlt_other");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), ErrorCode::Internal);
  EXPECT_EQ(other.error().message(), "vault row identity changed mid-operation");

  // With no domain keys set, the append passes the head check and inserts its event, then fails in
  // raise_marks when it asks for the AuditDetails key. The empty log at the end therefore shows
  // that the rollback removed an event already written.
  const UnlockedKeys no_domains(crypto::keys::random_key32());
  const auto missing = append(&no_domains, AuditEventType::VaultUnlocked);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "domain key missing: audit_details");
  EXPECT_TRUE(events().empty());
}

TEST_F(UnitOfWorkTest, AppendsRefuseAHistoryCutBelowItsMarks) {
  const UnlockedKeys keys = testing::full_key_set();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(append(&keys, AuditEventType::VaultUnlocked).has_value());
  }
  // The event mark is already 3 after three keyed appends; this adds a checkpoint mark of 2
  // without signing anything.
  set_marks(keys, 3, 2);
  // The hash and signature are filler bytes: the head check reads the newest checkpoint's seq, not
  // its contents.
  rows::CheckpointRow checkpoint{.id = "acp_1", .vault_id = m_vault.id, .upto_seq = 2, .chain_hash = rows::Bytes(32, 1),
                                 .statement = "{}", .signature = rows::Bytes(64, 2), .signer_key_id = "key_1",
                                 .created_at = 1};
  ASSERT_TRUE(rows::insert_checkpoint(conn(), checkpoint).has_value());
  // The count in the message is the gap between the mark and the newest event: 3 - 2 = 1.
  const std::string deleted = "audit history ends at seq 2 but this vault recorded events up to 3 \u2014 1 were deleted";
  const std::string unsigned_cut =
      "signed checkpoints were deleted \u2014 the newest surviving checkpoint predates the recorded high-water mark";
  const auto signer = crypto::sign::SigningKeypair::generate(crypto::KeyAlgorithm::Ed25519).value();

  const auto expect_refused = [&](const std::string& message) {
    // Both kinds of unit are tried, since checked_head runs with or without keys. The cast gives
    // the two list elements one type, without which the braced list could not be deduced.
    for (const UnlockedKeys* with : {static_cast<const UnlockedKeys*>(nullptr), &keys}) {
      const auto before = events();
      const auto r = append(with, AuditEventType::VaultUnlockFailed);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), ErrorCode::AuditChainBroken);
      EXPECT_EQ(r.error().message(), message);
      EXPECT_EQ(events(), before);
    }
    // A checkpoint must be refused with the same message, so that a cut history is never signed.
    auto work = UnitOfWork::open(*m_store, m_vault.id, &keys);
    ASSERT_TRUE(work.has_value());
    const auto signed_cut = work->checkpoint(signer, "key_1");
    ASSERT_FALSE(signed_cut.has_value());
    EXPECT_EQ(signed_cut.error().message(), message);
  };
  const auto exec = [&](const char* sql) {
    ASSERT_EQ(::sqlite3_exec(conn().raw(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  // The marks still say 3 and 2 and the checkpoint at seq 2 survives, so only the event mark is
  // violated.
  exec("DELETE FROM audit_events WHERE seq = 3");
  expect_refused(deleted);
  exec("DELETE FROM audit_checkpoints");
  // Put the event back: only the checkpoint's loss is left to see.
  rows::AuditEventRow back{3, m_vault.id, 1, "vault_unlocked", "{}", rows::Bytes(32, 0), rows::Bytes(32, 3)};
  // Seq 3 satisfies the event mark again, while no checkpoint is left to meet the mark of 2. The
  // restored hashes do not continue the chain, but the marks check does not compare them.
  ASSERT_TRUE(rows::insert_audit_event(conn(), back).has_value());
  expect_refused(unsigned_cut);
}

TEST_F(UnitOfWorkTest, MalformedStoredHashStopsTheAppend) {
  // The hash is 31 bytes, one short. The event still passes the marks check, so the append gets as
  // far as the length test.
  rows::AuditEventRow bad{1, m_vault.id, 1, "vault_created", "{}", rows::Bytes(32, 0), rows::Bytes(31, 1)};
  ASSERT_TRUE(rows::insert_audit_event(conn(), bad).has_value());
  const auto r = append(nullptr, AuditEventType::VaultLocked);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::AuditChainBroken);
  EXPECT_EQ(r.error().message(), "stored hash malformed");
}

TEST(EventDetails, CompactSortedJson) {
  EXPECT_EQ(EventDetails().to_json(), "{}");
  // Keys sort by byte value, so "Zed" (Z is 0x5A) comes before "automatic" (a is 0x61), whatever
  // the order of the add calls.
  const std::string json = EventDetails()
                               .add("payload_bytes", std::int64_t{-1})
                               .add("automatic", true)
                               .add("context", "file \"quoted\"")
                               .add("Zed", "upper case sorts first")
                               .to_json();
  EXPECT_EQ(json,
            R"({"Zed":"upper case sorts first","automatic":true,"context":"file \"quoted\"","payload_bytes":-1})");
  // The byte 0xFF is not valid UTF-8, so it is replaced by U+FFFD, whose encoding is the three
  // bytes EF BF BD.
  EXPECT_EQ(EventDetails().add("label", "a\xff").to_json(), "{\"label\":\"a\xef\xbf\xbd\"}");
}

TEST(AuditEventType, StoredNames) {
  // These strings are stored in event rows and go into the event hash, so a changed spelling would
  // no longer match logs already written.
  EXPECT_EQ(to_wire(AuditEventType::VaultCreated), "vault_created");
  EXPECT_EQ(to_wire(AuditEventType::Signed), "signed");
  EXPECT_EQ(to_wire(AuditEventType::KeyAgreementPerformed), "key_agreement_performed");
  EXPECT_EQ(to_wire(AuditEventType::KeyRotated), "key_rotated");
  EXPECT_EQ(to_wire(AuditEventType::AuditVerified), "audit_verified");
  // The build fails if either enumerator's number moves, for instance because a new one was
  // inserted ahead of it.
  static_assert(static_cast<int>(AuditEventType::KeyRotated) == 22);
  static_assert(static_cast<int>(AuditEventType::AuditCheckpointCreated) == 31);
}

}  // namespace
}  // namespace tarnwell::core
