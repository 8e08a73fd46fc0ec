/*
 * Exercises rotation, revocation and destruction against a real vault file, checking returned
 * errors, stored rows and the exact text of audit events. A fixture unlocks one vault per test and
 * makes keys through it, or edits a stored status by hand to reach a state quickly. The last two
 * tests let a second vault object on the same store commit a change between the first read of a
 * key and the write, using an SQLite trace hook. They show that each command acts on its second
 * read.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tarnwell/core/seals.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/sign.hpp"
#include "vault_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::KeyStatus;
namespace rows = storage::rows;

// One day in seconds, the unit of the vault's timestamps.
constexpr std::int64_t k_day = 86'400;

// The base fixture has to be set up before the vault is unlocked, and the vault stays empty until
// then. Helpers reach it through vault(), so they may be called only after SetUp.
class LifecycleOpsTest : public testing::VaultFixture {
 protected:
  void SetUp() override {
    VaultFixture::SetUp();
    m_vault.emplace(unlocked_vault());
  }
  Vault& vault() { return *m_vault; }
  // Without an expiry argument the key never expires. The label is fixed, and later checks on
  // carried or kept labels rely on it.
  KeyView generate(KeyPurpose purpose, std::optional<std::int64_t> expires_at = std::nullopt) {
    auto view = vault().generate_key({.label = "lifecycle key", .purpose = purpose, .expires_at = expires_at});
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return *view;
  }
  // Rewrites only the status through edit_sealed, with no lifecycle command, so no event is
  // appended and the version does not move.
  void set_status(const std::string& id, KeyStatus status) {
    edit_sealed(vault(), id, [status](rows::KeyRecordRow& r) { r.status = std::string(contracts::to_wire(status)); });
  }
  // Takes any expected type, whatever its value. The ASSERT leaves only this helper, so the
  // calling test carries on after a failure here.
  static void expect_error(const auto& result, ErrorCode code, const std::string& message) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), code);
    EXPECT_EQ(result.error().message(), message);
  }

  std::optional<Vault> m_vault;
};

// Covers both branches of rotation: an active key is retired, while a revoked one is replaced and
// stays revoked.
TEST_F(LifecycleOpsTest, RotationRetiresAnActiveKeyAndCarriesItsLifetime) {
  const KeyView old_key = generate(KeyPurpose::FileSigning, crypto::hash::now_unix() + 30 * k_day);
  const auto fresh = vault().rotate_key(KeyRef::id(old_key.id));
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  EXPECT_EQ(fresh->label, "lifecycle key");
  EXPECT_EQ(fresh->supersedes_key_id, old_key.id);
  EXPECT_EQ(fresh->purpose, KeyPurpose::FileSigning);
  EXPECT_EQ(fresh->status, KeyStatus::Expiring);  // a 30-day lifetime starts inside the warning window
  const rows::KeyRecordRow before = stored(old_key.id);
  // Compares lifetimes, not end dates: both differences are about 30 days even if the clock ticks
  // between generation and rotation.
  EXPECT_EQ(*fresh->expires_at - fresh->created_at, *before.expires_at - before.created_at);
  EXPECT_EQ(before.status, "retired");
  // Both fields come from the single clock reading in rotate_key, so they are equal to the second.
  EXPECT_EQ(before.rotated_at, fresh->created_at);
  // Generation stores version 1 and the retirement raises it to 2.
  EXPECT_EQ(before.version, 2);
  EXPECT_EQ(stored(fresh->id).usage_policy, before.usage_policy);
  const auto rotated = events_of_type("key_rotated");
  ASSERT_EQ(rotated.size(), 1U);
  // The details come out with their names in alphabetical order, not in the order rotate_key adds
  // them.
  EXPECT_EQ(rotated[0].details, R"({"new_key_id":")" + fresh->id + R"(","old_key_id":")" + old_key.id +
                                    R"(","old_status_after":"retired","purpose":"file_signing"})");

  // A revoked key is replaced without lifting the revocation.
  const KeyView revoked = generate(KeyPurpose::MessageSigning);
  ASSERT_TRUE(vault().revoke_key(KeyRef::id(revoked.id), "lost_device").has_value());
  // This rotation finds the key by its fingerprint, so the lookup by something other than an id is
  // covered too.
  const auto replacement = vault().rotate_key(KeyRef::parse(revoked.fingerprint).value());
  ASSERT_TRUE(replacement.has_value());
  EXPECT_FALSE(replacement->expires_at.has_value());
  EXPECT_EQ(stored(revoked.id).status, "revoked");
  EXPECT_NE(events_of_type("key_rotated").back().details.find(R"("old_status_after":"revoked")"), std::string::npos);

  // A revoked key may be destroyed, and after that its rotation is refused, although it was
  // allowed a moment earlier.
  ASSERT_TRUE(vault().destroy_key(KeyRef::id(revoked.id), DestroyConfirmation::Given).has_value());
  EXPECT_EQ(vault().rotate_key(KeyRef::id(revoked.id)).error().code(), ErrorCode::KeyDestroyed);
}

// The confirmation and the reason passed here are valid, so the identity check alone accounts for
// each refusal.
TEST_F(LifecycleOpsTest, TheIdentityKeyIsNeverRotatedRevokedOrDestroyed) {
  const KeyRef identity = KeyRef::id(*VaultSeam::row(vault()).identity_key_id);
  const auto refusal = [](const std::string& done) {
    return "the vault identity key cannot be " + done +
           " in this build \u2014 it anchors audit checkpoints and revocation records (identity rotation is a later "
           "phase)";
  };
  expect_error(vault().rotate_key(identity), ErrorCode::DestructionRefused, refusal("rotated"));
  expect_error(vault().revoke_key(identity, "compromised"), ErrorCode::DestructionRefused, refusal("revoked"));
  expect_error(vault().destroy_key(identity, DestroyConfirmation::Given), ErrorCode::DestructionRefused,
               refusal("destroyed"));
  // A vault that has not been unlocked reports the lock first, because rotate_key asks for the
  // keys before it looks up the reference.
  expect_error(open_vault().rotate_key(identity), ErrorCode::VaultLocked,
               std::string(contracts::hint(ErrorCode::VaultLocked)));
}

// Reads the stored revocation back with plain SQLite and verifies its signature using nothing but
// the identity's public key, then tries repeated and unknown reasons.
TEST_F(LifecycleOpsTest, RevocationIsSignedByTheIdentityKey) {
  const KeyView key = generate(KeyPurpose::PolicySigning);
  ASSERT_TRUE(vault().revoke_key(KeyRef::id(key.id), "compromised").has_value());
  const rows::KeyRecordRow after = stored(key.id);
  EXPECT_EQ(after.status, "compromised");
  EXPECT_EQ(after.version, 2);

  ::sqlite3* db = nullptr;
  // A separate connection reads the file, so it sees only what revoke_key has committed.
  ASSERT_EQ(::sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
  ::sqlite3_stmt* stmt = nullptr;
  ::sqlite3_prepare_v2(db, "SELECT id, key_id, reason, revoked_at, statement, signature, signer_key_id FROM revocation_records",
                       -1, &stmt, nullptr);
  ASSERT_EQ(::sqlite3_step(stmt), SQLITE_ROW);
  const auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(::sqlite3_column_text(stmt, i))); };
  const std::string statement = text(4);
  const auto* sig = static_cast<const std::uint8_t*>(::sqlite3_column_blob(stmt, 5));
  // SQLite owns the blob only while the statement stays on this row, so the bytes are copied
  // before it is finalized.
  const std::vector<std::uint8_t> signature(sig, sig + ::sqlite3_column_bytes(stmt, 5));
  EXPECT_TRUE(text(0).starts_with("rev_"));
  EXPECT_EQ(text(1), key.id);
  EXPECT_EQ(text(2), "compromised");
  EXPECT_EQ(::sqlite3_column_int64(stmt, 3), *after.revoked_at);
  EXPECT_EQ(text(6), *VaultSeam::row(vault()).identity_key_id);
  ::sqlite3_finalize(stmt);
  ::sqlite3_close(db);

  // Rebuilt by hand byte for byte, since a change in field order or spacing would break
  // verification of the signature.
  EXPECT_EQ(statement, R"({"fingerprint":")" + key.fingerprint + R"(","key_id":")" + key.id +
                           R"(","reason":"compromised","revoked_at":)" + std::to_string(*after.revoked_at) +
                           R"(,"v":1,"vault_id":")" + VaultSeam::row(vault()).id + R"("})");
  const auto identity =
      crypto::sign::PublicSigningKey::from_spki_der(stored(*VaultSeam::row(vault()).identity_key_id).public_key).value();
  const auto bytes = [](const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  EXPECT_TRUE(identity.verify(crypto::sign::SigningContext::Revocation, bytes(statement), signature).has_value());
  std::string altered = statement;
  // The statement ends in a quote and a brace, so the third character from the end is the last one
  // of the vault id. Flipping one bit there must be enough to make verification fail.
  altered[altered.size() - 3] ^= 1;
  EXPECT_FALSE(identity.verify(crypto::sign::SigningContext::Revocation, bytes(altered), signature).has_value());
  // The right bytes under another signing context must fail as well, so a revocation signature
  // cannot pass for a message signature.
  EXPECT_FALSE(identity.verify(crypto::sign::SigningContext::Message, bytes(statement), signature).has_value());

  EXPECT_EQ(events_of_type("key_revoked").back().details,
            R"({"key_id":")" + key.id + R"(","reason":"compromised","status":"compromised"})");
  expect_error(vault().revoke_key(KeyRef::id(key.id), "superseded"), ErrorCode::KeyRevoked, "key is already revoked");
  const KeyView other = generate(KeyPurpose::PolicySigning);
  // The unknown reason is refused before anything is written, which is why the same key can still
  // be revoked just below.
  expect_error(vault().revoke_key(KeyRef::id(other.id), "bored"), ErrorCode::Internal,
               "unknown revocation reason 'bored' (allowed: compromised, lost_device, superseded, user_request, "
               "policy_violation, expired, incorrect_identity, application_compromise)");
  // Only "compromised" leads to the compromised status in this test; this reason, despite its
  // name, leaves the key "revoked".
  ASSERT_TRUE(vault().revoke_key(KeyRef::id(other.id), "application_compromise").has_value());
  EXPECT_EQ(stored(other.id).status, "revoked");
}

// Walks one key through a missing confirmation, a refusal while active, and destruction once
// retired, then checks what remains of it.
TEST_F(LifecycleOpsTest, DestructionNeedsConfirmationAndAFinishedKey) {
  const KeyView key = generate(KeyPurpose::MessageSigning);
  expect_error(vault().destroy_key(KeyRef::id(key.id), DestroyConfirmation::Missing), ErrorCode::OperationCancelled,
               "No changes were made.");
  // A missing confirmation counts as a cancelled command, not a refused one, so it leaves no
  // event.
  EXPECT_TRUE(events_of_type("key_destruction_refused").empty());
  expect_error(vault().destroy_key(KeyRef::id(key.id), DestroyConfirmation::Given), ErrorCode::DestructionRefused,
               "key status is active \u2014 revoke, retire, or let it expire before destroying");
  ASSERT_EQ(events_of_type("key_destruction_refused").size(), 1U);
  EXPECT_EQ(events_of_type("key_destruction_refused")[0].details, R"({"key_id":")" + key.id + R"(","status":"active"})");
  EXPECT_TRUE(stored(key.id).private_key_ct.has_value());

  set_status(key.id, KeyStatus::Retired);
  ASSERT_TRUE(vault().destroy_key(KeyRef::id(key.id), DestroyConfirmation::Given).has_value());
  const rows::KeyRecordRow after = stored(key.id);
  // The private key and its wrapped key are both gone, while the label stays, so the listing can
  // still name the destroyed key.
  EXPECT_FALSE(after.private_key_ct.has_value());
  EXPECT_FALSE(after.pkek_wrapped.has_value());
  EXPECT_TRUE(after.destroyed_at.has_value());
  EXPECT_TRUE(after.label_ct.has_value());
  EXPECT_EQ(events_of_type("key_destroyed").back().details,
            R"({"fingerprint":")" + key.fingerprint + R"(","key_id":")" + key.id + R"("})");
  const std::vector<KeyView> listed = vault().list_keys().value();
  // The listing keeps destroyed keys, with has_private_material false.
  const auto found = std::ranges::find(listed, key.id, &KeyView::id);
  ASSERT_NE(found, listed.end());
  const KeyView& view = *found;
  EXPECT_EQ(view.status, KeyStatus::Destroyed);
  EXPECT_FALSE(view.has_private_material);
  EXPECT_EQ(view.fingerprint, key.fingerprint);
  EXPECT_EQ(view.label, "lifecycle key");
  EXPECT_EQ(VaultSeam::load_private_material(vault(), KeyRef::id(key.id)).error().code(), ErrorCode::KeyDestroyed);
  expect_error(vault().revoke_key(KeyRef::id(key.id), "superseded"), ErrorCode::KeyDestroyed,
               std::string(contracts::hint(ErrorCode::KeyDestroyed)));
}

// Runs `action` once, on a second connection, just as the watched connection begins its
// next transaction: after its first read of a record, before its write.
class BeforeNextTransaction {
 public:
  // SQLite keeps the pointer to this object, so the object must stay where it is; that is why
  // copying is deleted. The action is stored before the hook is registered.
  BeforeNextTransaction(storage::Connection watched, std::function<void()> action) : m_action(std::move(action)) {
    ::sqlite3_trace_v2(watched.raw(), SQLITE_TRACE_STMT, &BeforeNextTransaction::on_statement, this);
    m_watched = watched.raw();
  }
  BeforeNextTransaction(const BeforeNextTransaction&) = delete;
  BeforeNextTransaction& operator=(const BeforeNextTransaction&) = delete;
  // Removes the hook, since SQLite would otherwise call into a destroyed object at the next
  // statement.
  ~BeforeNextTransaction() { ::sqlite3_trace_v2(m_watched, 0, nullptr, nullptr); }
  [[nodiscard]] bool fired() const { return m_fired; }

 private:
  // SQLite reports a statement as it starts to run, so the action finishes before the watched
  // BEGIN takes effect and no lock of that transaction stands in its way.
  static int on_statement(unsigned /*type*/, void* self, void* stmt, void* /*sql*/) {
    auto* me = static_cast<BeforeNextTransaction*>(self);
    const char* sql = ::sqlite3_sql(static_cast<::sqlite3_stmt*>(stmt));
    if (!me->m_fired && sql != nullptr && std::string_view(sql).starts_with("BEGIN")) {
      // Set before the action runs, so no later BEGIN can start it a second time.
      me->m_fired = true;
      me->m_action();
    }
    return 0;
  }
  std::function<void()> m_action;
  ::sqlite3* m_watched = nullptr;
  bool m_fired = false;
};

// Retired is a status that both commands accept. The first read therefore passes, the other vault
// destroys the key, and the second read must turn the revocation away.
TEST_F(LifecycleOpsTest, RevocationNeverWritesBackMaterialDestroyedMeanwhile) {
  const KeyView key = generate(KeyPurpose::FileSigning);
  set_status(key.id, KeyStatus::Retired);
  Vault other = unlocked_vault();
  // Declared after both vaults, so the hook is removed before either of them closes.
  const BeforeNextTransaction race(VaultSeam::connection(vault()), [&] {
    ASSERT_TRUE(other.destroy_key(KeyRef::id(key.id), DestroyConfirmation::Given).has_value());
  });
  const auto revoked = vault().revoke_key(KeyRef::id(key.id), "superseded");
  // Checked first, since without the interleaving the results below would say nothing about the
  // race.
  ASSERT_TRUE(race.fired());
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error().code(), ErrorCode::KeyDestroyed);
  const rows::KeyRecordRow after = stored(key.id);
  EXPECT_EQ(after.status, "destroyed");
  EXPECT_FALSE(after.private_key_ct.has_value());
  // The refused unit leaves no event behind, just as it leaves the row destroyed and without
  // material.
  EXPECT_TRUE(events_of_type("key_revoked").empty());
}

// Here the change in between does not block the command: expired becomes compromised, which is
// still destroyable, so destruction succeeds on top of it.
TEST_F(LifecycleOpsTest, DestructionSeesARevocationMadeMeanwhile) {
  const KeyView key = generate(KeyPurpose::FileSigning);
  set_status(key.id, KeyStatus::Expired);
  Vault other = unlocked_vault();
  const BeforeNextTransaction race(VaultSeam::connection(vault()), [&] {
    ASSERT_TRUE(other.revoke_key(KeyRef::id(key.id), "compromised").has_value());
  });
  ASSERT_TRUE(vault().destroy_key(KeyRef::id(key.id), DestroyConfirmation::Given).has_value());
  ASSERT_TRUE(race.fired());
  const rows::KeyRecordRow after = stored(key.id);
  EXPECT_EQ(after.status, "destroyed");
  EXPECT_TRUE(after.revoked_at.has_value()) << "the revocation committed meanwhile is kept";
  EXPECT_EQ(after.version, 3);  // generated (expired by hand, version kept), revoked, destroyed
}

}  // namespace
}  // namespace tarnwell::core
