/*
 * Exercises event appends and mark raises against a real store, reading rows back to compare them
 * with what the calls returned. Passing nullptr for the keys stands for a locked vault, and a full
 * key set for an unlocked one. The refusal tests damage the stored history directly, through SQL
 * or handmade rows, because append_event itself refuses to build on such a state. The last tests
 * need no store and pin the JSON form and the stored names of events.
 */
#include "tarnwell/core/event_append.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tarnwell/audit/chain.hpp"
#include "tarnwell/core/seals.hpp"
#include "test_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::Domain;
using contracts::ErrorCode;
namespace rows = storage::rows;

class EventAppendTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_TRUE(rows::insert_vault(conn(), m_vault).has_value());
  }
  // Reads the row afresh, so tests see what was written and not the m_vault they started from.
  rows::VaultRow stored_vault() const {
    auto row = rows::get_vault(conn());
    EXPECT_TRUE(row.has_value() && row->has_value());
    return **row;
  }
  rows::VaultRow m_vault = testing::sample_vault_row();
};

// Details are added as b then a but stored as a then b. The event hash covers this text, so a
// fixed key order keeps the hash independent of the order of the add calls.
TEST_F(EventAppendTest, EventsLinkFromGenesisWithSortedDetails) {
  const auto first = append_event(conn(), m_vault.id, AuditEventType::VaultCreated,
                                  EventDetails().add("b", std::int64_t{1}).add("a", std::int64_t{2}), nullptr);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->event.seq, 1);
  // The first event has no predecessor and links to the genesis hash, 32 zero bytes.
  EXPECT_EQ(first->event.prev_hash, rows::Bytes(32, 0));
  EXPECT_EQ(first->event.details, R"({"a":2,"b":1})");
  EXPECT_EQ(first->event.event_type, "vault_created");

  const auto second = append_event(conn(), m_vault.id, AuditEventType::VaultLocked, EventDetails(), nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->event.seq, 2);
  EXPECT_EQ(second->event.prev_hash, first->event.hash);
  EXPECT_EQ(second->event.details, "{}");

  const auto stored = rows::list_audit_events(conn(), m_vault.id, 1);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 2U);
  // The returned event must equal the stored row, hash included, since callers use it without
  // reading it back.
  EXPECT_EQ((*stored)[0], first->event);
  std::vector<audit::EventView> views;
  for (const auto& e : *stored) {
    views.push_back({e.seq, e.ts, e.vault_id, e.event_type, e.details, e.prev_hash, e.hash});
  }
  // The chain is verified from the rows the database gave back, so a field altered on its way
  // through storage would show up here.
  const auto chain = audit::verify_chain(views);
  ASSERT_TRUE(chain.has_value());
  EXPECT_EQ(chain->count, 2U);
}

TEST_F(EventAppendTest, LockedAppendLeavesMarksAndSealAlone) {
  const rows::VaultRow before = stored_vault();
  const auto r = append_event(conn(), m_vault.id, AuditEventType::VaultUnlockFailed,
                              EventDetails().add("code", "InvalidPassphrase"), nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->vault.has_value());
  // Compares the whole row, so a changed seal would fail the test as well as a changed mark.
  EXPECT_EQ(stored_vault(), before);
}

// The first append has no keys and leaves the mark at 0; the second has them and takes it straight
// to 2. The mark follows the newest seq and does not count keyed appends. The event type plays no
// part: an unlock failure raises the mark too when keys are given.
TEST_F(EventAppendTest, UnlockedAppendRaisesTheMarkUnderAFreshSeal) {
  const UnlockedKeys keys = testing::full_key_set();
  ASSERT_TRUE(append_event(conn(), m_vault.id, AuditEventType::VaultCreated, EventDetails(), nullptr).has_value());
  const auto r = append_event(conn(), m_vault.id, AuditEventType::VaultUnlockFailed,
                              EventDetails().add("code", "InvalidPassphrase"), &keys);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const rows::VaultRow after = stored_vault();
  EXPECT_EQ(after.max_audit_seq, 2);
  EXPECT_EQ(after.max_checkpoint_seq, 0);
  ASSERT_TRUE(r->vault.has_value());
  EXPECT_EQ(*r->vault, after);
  // The seal must match the row as stored after the raise, which fails if it was computed over the
  // old marks.
  EXPECT_TRUE(check_vault_seal(keys, after).has_value());
}

// The second call offers 3 against 10 and nothing against 7, so both marks stay. No events exist
// here, which shows that the raise works from its arguments and not from the history.
TEST_F(EventAppendTest, MarksNeverFall) {
  const UnlockedKeys keys = testing::full_key_set();
  ASSERT_TRUE(raise_high_water_marks(conn(), m_vault.id, keys, 10, 7).has_value());
  const auto r = raise_high_water_marks(conn(), m_vault.id, keys, 3, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->max_audit_seq, 10);
  EXPECT_EQ(r->max_checkpoint_seq, 7);
  EXPECT_TRUE(check_vault_seal(keys, stored_vault()).has_value());
}

TEST_F(EventAppendTest, RefusalsOfTheMarkRaise) {
  const auto other = raise_high_water_marks(conn(), "vlt_other", testing::full_key_set(), 1, std::nullopt);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code(), ErrorCode::Internal);
  EXPECT_EQ(other.error().message(), "vault row identity changed mid-operation");

  // Holds a root key but no domain keys. The vault id is right this time, so the call gets past
  // the row check and stops at the key lookup, before the update.
  const UnlockedKeys no_domains(crypto::keys::random_key32());
  const auto missing = raise_high_water_marks(conn(), m_vault.id, no_domains, 1, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "domain key missing: audit_details");
}

// Each of the two marks must stop an append by itself. Three keyed appends put the audit mark at
// 3, and the checkpoint mark is set to 2 with a matching checkpoint row, so the state is
// consistent until the deletions below.
TEST_F(EventAppendTest, AppendsRefuseAHistoryCutBelowItsMarks) {
  const UnlockedKeys keys = testing::full_key_set();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(append_event(conn(), m_vault.id, AuditEventType::VaultUnlocked, EventDetails(), &keys).has_value());
  }
  ASSERT_TRUE(raise_high_water_marks(conn(), m_vault.id, keys, std::nullopt, 2).has_value());
  rows::CheckpointRow checkpoint{.id = "acp_1", .vault_id = m_vault.id, .upto_seq = 2, .chain_hash = rows::Bytes(32, 1),
                                 .statement = "{}", .signature = rows::Bytes(64, 2), .signer_key_id = "key_1",
                                 .created_at = 1};
  // The signature and hash are filler bytes: the append compares the checkpoint's seq with the
  // mark and does not verify the signature.
  ASSERT_TRUE(rows::insert_checkpoint(conn(), checkpoint).has_value());
  const std::string deleted = "audit history ends at seq 2 but this vault recorded events up to 3 \u2014 1 were deleted";
  const std::string unsigned_cut =
      "signed checkpoints were deleted \u2014 the newest surviving checkpoint predates the recorded high-water mark";

  const auto expect_refused = [&](const std::string& message) {
    // The cast gives both list entries one pointer type, without which the loop's list would not
    // compile. Refusal must not depend on whether keys are present.
    for (const UnlockedKeys* with : {static_cast<const UnlockedKeys*>(nullptr), &keys}) {
      const auto before = rows::list_audit_events(conn(), m_vault.id, 0).value();
      const auto r = append_event(conn(), m_vault.id, AuditEventType::VaultUnlockFailed, EventDetails(), with);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), ErrorCode::AuditChainBroken);
      EXPECT_EQ(r.error().message(), message);
      // The refused append must leave the events as they were, so the check has to come before the
      // insert.
      EXPECT_EQ(rows::list_audit_events(conn(), m_vault.id, 0).value(), before);
    }
  };
  const auto exec = [&](const char* sql) {
    ASSERT_EQ(::sqlite3_exec(conn().raw(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  // The history now ends at 2 against a mark of 3, hence "1 were deleted". The checkpoint at 2 is
  // still there, so the audit mark alone causes the refusal.
  exec("DELETE FROM audit_events WHERE seq = 3");
  expect_refused(deleted);
  exec("DELETE FROM audit_checkpoints");
  // Put the event back: only the checkpoint's loss is left to see.
  rows::AuditEventRow back{3, m_vault.id, 1, "vault_unlocked", "{}", rows::Bytes(32, 0), rows::Bytes(32, 3)};
  ASSERT_TRUE(rows::insert_audit_event(conn(), back).has_value());
  // The history reaches 3 again, but with no checkpoint left the newest is below the mark of 2.
  // The marks are compared before the previous hash is read, so the restored row's filler hash
  // does not matter.
  expect_refused(unsigned_cut);
}

// The stored hash is 31 bytes where 32 are needed. The row is otherwise in place at seq 1, so the
// append passes the mark comparison and fails on the length.
TEST_F(EventAppendTest, MalformedStoredHashStopsTheAppend) {
  rows::AuditEventRow bad{1, m_vault.id, 1, "vault_created", "{}", rows::Bytes(32, 0), rows::Bytes(31, 1)};
  ASSERT_TRUE(rows::insert_audit_event(conn(), bad).has_value());
  const auto r = append_event(conn(), m_vault.id, AuditEventType::VaultLocked, EventDetails(), nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::AuditChainBroken);
  EXPECT_EQ(r.error().message(), "stored hash malformed");
}

// Keys sort by byte value, which puts "Zed" before "automatic" although it was added last. Numbers
// and booleans stay unquoted, and -1 keeps its sign.
TEST(EventDetails, CompactSortedJson) {
  EXPECT_EQ(EventDetails().to_json(), "{}");
  const std::string json = EventDetails()
                               .add("payload_bytes", std::int64_t{-1})
                               .add("automatic", true)
                               .add("context", "file \"quoted\"")
                               .add("Zed", "upper case sorts first")
                               .to_json();
  EXPECT_EQ(json,
            R"({"Zed":"upper case sorts first","automatic":true,"context":"file \"quoted\"","payload_bytes":-1})");
  // The byte ff is not valid UTF-8. It is replaced by U+FFFD, encoded as ef bf bd, so odd input
  // still yields valid JSON instead of an error.
  EXPECT_EQ(EventDetails().add("label", "a\xff").to_json(), "{\"label\":\"a\xef\xbf\xbd\"}");
}

// These names are stored in event rows and covered by the event hash, so a renamed one would no
// longer match existing history.
TEST(AuditEventType, StoredNames) {
  EXPECT_EQ(to_wire(AuditEventType::VaultCreated), "vault_created");
  EXPECT_EQ(to_wire(AuditEventType::Signed), "signed");
  EXPECT_EQ(to_wire(AuditEventType::KeyAgreementPerformed), "key_agreement_performed");
  EXPECT_EQ(to_wire(AuditEventType::KeyRotated), "key_rotated");
  EXPECT_EQ(to_wire(AuditEventType::AuditVerified), "audit_verified");
  // Fixes two enumerator values at compile time, so inserting or reordering entries ahead of them
  // stops the build.
  static_assert(static_cast<int>(AuditEventType::KeyRotated) == 22);
  static_assert(static_cast<int>(AuditEventType::AuditCheckpointCreated) == 31);
}

}  // namespace
}  // namespace tarnwell::core
