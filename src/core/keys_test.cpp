/*
 * Checks how keys are parsed, generated, listed, expired, looked up and decrypted. A typical vault
 * test makes a key while unlocked, changes its stored row with or without a fresh seal, then asks
 * the unlocked vault, or a second one opened locked on the same store, what it makes of the row.
 * The difference between the two kinds of edit matters: a resealed row counts as genuine, so later
 * gates can be reached, while an unsealed edit to a sealed column must stop an unlocked vault. The
 * last test reads a label back without the project's own decryption code.
 */
#include <gtest/gtest.h>

#include <argon2.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "key_creation.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "hand_built.hpp"
#include "vault_fixture.hpp"

namespace tarnwell::core {

namespace {

using testing::associated_data;
using testing::sodium_base64;
using contracts::Algorithm;
using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::KeyStatus;
namespace rows = storage::rows;

// Seconds in a day; the expiry tests build their offsets from it, so 30 * k_day is 2'592'000.
constexpr std::int64_t k_day = 86'400;

// Keys made in the same second list in id order, so a key is found by its id.
KeyView view_of(const std::vector<KeyView>& views, const std::string& id) {
  for (const KeyView& v : views) {
    if (v.id == id) {
      return v;
    }
  }
  // This failure is not fatal: the caller gets an empty view and the test runs on, already marked
  // as failed.
  ADD_FAILURE() << "no key " << id;
  return {};
}

// Adds to the vault fixture one shorthand for generating a key whose label is fixed.
class KeysTest : public testing::VaultFixture {
 protected:
  // The label is the literal that later assertions compare with, both in the view and after
  // decryption by hand. No algorithm is given, so the vault picks one from the purpose.
  static KeyView generate(Vault& vault, KeyPurpose purpose, std::optional<std::int64_t> expires_at = std::nullopt) {
    GenerateRequest request{.label = "test key", .purpose = purpose, .expires_at = expires_at};
    auto view = vault.generate_key(request);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return *view;
  }
};

// Pins down that parsing looks at nothing past the prefix: the bare prefix key_ and the malformed
// digest sha256:zz both parse. Without the colon or underscore, or in capitals, the text is
// refused.
TEST(KeyRefTest, ParsesIdsAndFingerprintsByPrefixOnly) {
  const std::string bad = "key reference must be a key id (key_\u2026) or fingerprint (sha256:\u2026)";
  const struct {
    std::string_view text;
    // An empty optional marks a text that must be refused.
    std::optional<KeyRef::Kind> kind;
  } cases[] = {
      {"key_", KeyRef::Kind::Id},
      {"key_0123456789abcdef0123456789abcdef", KeyRef::Kind::Id},
      {"sha256:", KeyRef::Kind::Fingerprint},
      {"sha256:zz", KeyRef::Kind::Fingerprint},
      {"sha256", std::nullopt},
      {"KEY_0123", std::nullopt},
      {"key", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = KeyRef::parse(c.text);
    if (c.kind.has_value()) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(r->kind, *c.kind);
      // The prefix stays part of the stored text; it is not stripped once the kind is known.
      EXPECT_EQ(r->text, c.text);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().code(), ErrorCode::KeyNotFound);
      EXPECT_EQ(r.error().message(), bad);
    }
  }
}

// Covers the defaults of a fresh key, the event and row it leaves behind, and the pairs of purpose
// and algorithm that are turned down.
TEST_F(KeysTest, GenerationChoosesAndChecksTheAlgorithm) {
  Vault vault = unlocked_vault();
  const KeyView message = generate(vault, KeyPurpose::MessageSigning);
  EXPECT_EQ(message.algorithm, Algorithm::Ed25519);
  EXPECT_EQ(message.status, KeyStatus::Active);
  EXPECT_EQ(message.origin, contracts::KeyOrigin::GeneratedLocally);
  EXPECT_EQ(message.export_policy, contracts::ExportPolicy::NonExportable);
  EXPECT_EQ(message.label, "test key");
  EXPECT_TRUE(message.has_private_material);
  EXPECT_FALSE(message.is_vault_identity);
  EXPECT_EQ(message.fingerprint_short, crypto::hash::fingerprint_short(message.fingerprint));
  EXPECT_EQ(generate(vault, KeyPurpose::KeyAgreement).algorithm, Algorithm::X25519);

  const auto generated = events_of_type("key_generated");
  ASSERT_EQ(generated.size(), 3U);  // the identity key, then these two
  // Index 0 is the identity key from vault creation, so index 1 is the message signing key. The
  // comparison is on the exact text, so the order of the JSON members counts as well as their
  // values.
  EXPECT_EQ(generated[1].details, R"({"algorithm":"ed25519","export_policy":"non_exportable","fingerprint":")" +
                                      message.fingerprint + R"(","key_id":")" + message.id +
                                      R"(","purpose":"message_signing"})");
  const rows::KeyRecordRow row = stored(message.id);
  // The request named no usage policy, so the row must hold the default for its purpose.
  EXPECT_EQ(row.usage_policy, contracts::UsagePolicy::default_for(KeyPurpose::MessageSigning).to_json());
  // With no description in the request there is no ciphertext at all, rather than an encrypted
  // empty text.
  EXPECT_FALSE(row.description_ct.has_value());

  // The two code_signing rows differ only in whether an algorithm is named. Left out, the vault
  // has none to choose and answers AlgorithmUnsupported; named as ed25519, the pair itself is
  // refused as a mismatch.
  const struct {
    KeyPurpose purpose;
    std::optional<Algorithm> algorithm;
    ErrorCode code;
    std::string message;
  } refusals[] = {
      {KeyPurpose::MessageSigning, Algorithm::X25519, ErrorCode::AlgorithmPurposeMismatch,
       "purpose message_signing does not permit x25519"},
      {KeyPurpose::KeyAgreement, Algorithm::Ed25519, ErrorCode::AlgorithmPurposeMismatch,
       "purpose key_agreement does not permit ed25519"},
      {KeyPurpose::CodeSigning, std::nullopt, ErrorCode::AlgorithmUnsupported,
       "purpose code_signing has no generatable algorithm in this build (planned phase)"},
      {KeyPurpose::CodeSigning, Algorithm::Ed25519, ErrorCode::AlgorithmPurposeMismatch,
       "purpose code_signing does not permit ed25519"},
  };
  for (const auto& c : refusals) {
    const auto r = vault.generate_key({.label = "x", .purpose = c.purpose, .algorithm = c.algorithm});
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Still the three from before: a refused request leaves no key_generated event.
  EXPECT_EQ(events_of_type("key_generated").size(), 3U);

  // A second vault object on the same store starts locked, whatever the first one is doing.
  Vault locked = open_vault();
  EXPECT_EQ(locked.generate_key({.label = "x", .purpose = KeyPurpose::FileSigning}).error().code(),
            ErrorCode::VaultLocked);
}

// Both ends of the allowed range are tested to the second: now is refused, now plus a hundred
// years is accepted, and one second more is refused.
TEST_F(KeysTest, ExpiryMustBeInTheFutureAndWithinAHundredYears) {
  Vault vault = unlocked_vault();
  // A hundred years of 365 days, without leap days: 100 * 365 * 86'400 seconds.
  constexpr std::int64_t k_hundred_years = 3'153'600'000;
  // Tries until the clock did not tick during the call, so the bound is hit exactly.
  const auto generate_at = [&](std::int64_t offset) {
    for (;;) {
      const std::int64_t now = crypto::hash::now_unix();
      auto r = vault.generate_key({.label = "x", .purpose = KeyPurpose::FileSigning, .expires_at = now + offset});
      // If the second changed during the call, the result is dropped and the call repeated. A
      // dropped success leaves an extra key in the vault, which does not matter because nothing
      // here counts keys.
      if (crypto::hash::now_unix() == now) {
        return r;
      }
    }
  };
  const auto now_expiry = generate_at(0);
  ASSERT_FALSE(now_expiry.has_value());
  EXPECT_EQ(now_expiry.error().code(), ErrorCode::CryptoFailure);
  EXPECT_EQ(now_expiry.error().message(), "expiry must be in the future");
  EXPECT_TRUE(generate_at(k_hundred_years).has_value());
  const auto too_far = generate_at(k_hundred_years + 1);
  ASSERT_FALSE(too_far.has_value());
  EXPECT_EQ(too_far.error().message(), "expiry is unreasonably far in the future (max 100 years)");
}

// The warning window includes its far edge. At 2'592'000 seconds left the key is Expiring, at
// 2'592'001 it is still Active, and at 0 it is already Expired.
TEST_F(KeysTest, ExpiringWithinThirtyDays) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::FileSigning, crypto::hash::now_unix() + 365 * k_day);
  vault = open_vault();  // locked: the listing reads without seal checks or writes
  const auto status_at = [&](std::int64_t offset) {
    for (;;) {
      const std::int64_t now = crypto::hash::now_unix();
      // The expiry is written anew on each try, relative to the second just read. The row's seal
      // is stale from here on, which only a locked vault lets pass.
      edit_unsealed(key.id, [&](rows::KeyRecordRow& row) { row.expires_at = now + offset; });
      const auto views = vault.list_keys();
      if (crypto::hash::now_unix() == now) {
        return view_of(views.value(), key.id).status;
      }
    }
  };
  EXPECT_EQ(status_at(30 * k_day), KeyStatus::Expiring);
  EXPECT_EQ(status_at(30 * k_day + 1), KeyStatus::Active);
  EXPECT_EQ(status_at(1), KeyStatus::Expiring);
  EXPECT_EQ(status_at(0), KeyStatus::Expired);
}

// An unlocked listing that finds a key past its expiry stores that fact and logs it; a locked one
// merely reports it. The locked listing has to come first, while the row still says active and the
// two can be told apart.
TEST_F(KeysTest, AutomaticExpiryIsStoredOnceAndOnlyWhileUnlocked) {
  Vault vault = unlocked_vault();
  // The key needs some expiry from the start, since the edit below assigns through the optional.
  // The distant date passes the check at generation, which would refuse one in the past.
  const KeyView key = generate(vault, KeyPurpose::FileSigning, crypto::hash::now_unix() + 365 * k_day);
  // Sealed again after the edit, so the unlocked listing accepts the row and goes on to expire it.
  edit_sealed(vault, key.id, [](rows::KeyRecordRow& r) { *r.expires_at = crypto::hash::now_unix() - 10; });
  const rows::KeyRecordRow before = stored(key.id);

  Vault locked = open_vault();
  EXPECT_EQ(view_of(locked.list_keys().value(), key.id).status, KeyStatus::Expired);
  // The whole row is compared, so even a changed version or seal would show that the locked vault
  // wrote something.
  EXPECT_EQ(stored(key.id), before);
  EXPECT_TRUE(events_of_type("key_revoked").empty());

  EXPECT_EQ(view_of(vault.list_keys().value(), key.id).status, KeyStatus::Expired);
  // The second listing meets a row already marked expired and must leave it alone. One step in the
  // version and one event below are the proof.
  EXPECT_EQ(view_of(vault.list_keys().value(), key.id).status, KeyStatus::Expired);
  const rows::KeyRecordRow after = stored(key.id);
  EXPECT_EQ(after.status, "expired");
  EXPECT_EQ(after.version, before.version + 1);
  // The new status is covered by a new seal, so the row the vault wrote itself passes later
  // lookups.
  EXPECT_TRUE(check_record_seal(VaultSeam::keys(vault), after).has_value());
  const auto revoked = events_of_type("key_revoked");
  ASSERT_EQ(revoked.size(), 1U);
  EXPECT_EQ(revoked[0].details,
            R"({"automatic":true,"key_id":")" + key.id + R"(","reason":"expired","status":"expired"})");
  EXPECT_EQ(VaultSeam::row(vault).max_audit_seq, revoked[0].seq + 0);

  // Listing an expired key works, but using its private half does not.
  const auto use = VaultSeam::load_private_material(vault, KeyRef::id(key.id));
  ASSERT_FALSE(use.has_value());
  EXPECT_EQ(use.error().code(), ErrorCode::KeyExpired);
}

// A lookup in an unlocked vault checks the record's seal; a locked vault has no keys to check it
// with and still finds the record. Each edit is therefore tried against both.
TEST_F(KeysTest, EditedRecordFailsLookupOnlyWhileUnlocked) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::MessageSigning);
  const std::string integrity = "key record " + key.id +
                                " failed its integrity check \u2014 its public key, status, or policy was altered "
                                "outside Tarnwell";
  // The seal does not cover last_used_at, so changing it leaves the lookup working.
  edit_unsealed(key.id, [](rows::KeyRecordRow& row) { row.last_used_at = 5; });
  EXPECT_TRUE(VaultSeam::find_key(vault, KeyRef::id(key.id)).has_value());
  // Two sealed columns are altered and one seal is removed outright: a missing seal must fail just
  // as a wrong one does.
  const std::vector<std::pair<std::string, std::function<void(rows::KeyRecordRow&)>>> edits = {
      {"export_policy", [](rows::KeyRecordRow& r) { r.export_policy = "encrypted_only"; }},
      {"status", [](rows::KeyRecordRow& r) { r.status = "revoked"; }},
      {"record_mac", [](rows::KeyRecordRow& r) { r.record_mac.reset(); }},
  };
  for (const auto& [column, edit] : edits) {
    SCOPED_TRACE(column);
    // Read before the edit so that the genuine row, seal included, can be put back at the end of
    // the round. Without that the edits would pile up and later cases would fail for an earlier
    // reason.
    const rows::KeyRecordRow original = stored(key.id);
    edit_unsealed(key.id, edit);
    // Found by fingerprint here and by id in the locked vault below, so both kinds of reference
    // are exercised.
    const auto unlocked = VaultSeam::find_key(vault, KeyRef::parse(key.fingerprint).value());
    ASSERT_FALSE(unlocked.has_value());
    EXPECT_EQ(unlocked.error().code(), ErrorCode::CryptoFailure);
    EXPECT_EQ(unlocked.error().message(), integrity);
    EXPECT_TRUE(VaultSeam::find_key(open_vault(), KeyRef::id(key.id)).has_value());
    const storage::Store writer = reader();
    ASSERT_TRUE(rows::update_key_record(writer.connection(), original).has_value());
  }
  const auto missing = VaultSeam::find_key(vault, KeyRef::id("key_00000000000000000000000000000000"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrorCode::KeyNotFound);
}

// Storing the expiry means sealing the row afresh. On an altered row that would turn the
// alteration into a genuine record, so the listing must fail and write nothing.
TEST_F(KeysTest, ExpiryIsNeverWrittenOverAnEditedRecord) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::FileSigning, crypto::hash::now_unix() + 365 * k_day);
  // The order matters: the sealed edit makes the key due for expiry, then the unsealed one breaks
  // the seal. The other way round, the second edit would seal the altered policy too.
  edit_sealed(vault, key.id, [](rows::KeyRecordRow& r) { *r.expires_at = crypto::hash::now_unix() - 10; });
  edit_unsealed(key.id, [](rows::KeyRecordRow& r) { r.export_policy = "encrypted_only"; });
  const rows::KeyRecordRow tampered = stored(key.id);
  const auto listed = vault.list_keys();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().code(), ErrorCode::CryptoFailure);
  EXPECT_EQ(stored(key.id), tampered);
  EXPECT_TRUE(events_of_type("key_revoked").empty());
}

// Goes through the refusals one by one: locked vault, retired key, swapped public half, another
// key's ciphertext, and no ciphertext. Each edit clears the way for the gate tested next.
TEST_F(KeysTest, PrivateMaterialBehindItsGates) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::FileSigning);
  const KeyView other = generate(vault, KeyPurpose::FileSigning);
  {
    const auto loaded = VaultSeam::load_private_material(vault, KeyRef::id(key.id));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    // The fingerprint is worked out from the decrypted material, not read from the row, so it
    // shows that the right private key came out.
    EXPECT_EQ(loaded->material.public_key().fingerprint().value(), key.fingerprint);
  }
  Vault locked = open_vault();
  EXPECT_EQ(VaultSeam::load_private_material(locked, KeyRef::id(key.id)).error().code(), ErrorCode::VaultLocked);

  const auto refused = [&](const std::string& id, ErrorCode code, const std::string& message) {
    const auto r = VaultSeam::load_private_material(vault, KeyRef::id(id));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), code);
    EXPECT_EQ(r.error().message(), message);
  };
  // Another key's public half on this key's record, sealed as genuine: the material
  // itself must give the substitution away.
  const rows::KeyRecordRow other_row = stored(other.id);
  edit_sealed(vault, key.id, [&](rows::KeyRecordRow& r) { r.status = "retired"; });
  refused(key.id, ErrorCode::KeyRetired, std::string(contracts::hint(ErrorCode::KeyRetired)));
  // Back to active, otherwise the status would be refused before the key halves are compared.
  edit_sealed(vault, key.id, [&](rows::KeyRecordRow& r) { r.status = "active"; });
  replace_public_key(key.id, other_row.public_key);
  // The edit changes nothing; it is there for the fresh seal over the swapped public key.
  edit_sealed(vault, key.id, [](rows::KeyRecordRow&) {});
  refused(key.id, ErrorCode::CryptoFailure,
          "stored public key does not match the private key it claims to accompany \u2014 record tampering");
  const auto key_material = stored(key.id).private_key_ct;
  // No reseal is needed: the error that comes back is about decryption, not the record's seal.
  // Ciphertext made for one key does not open in another key's row.
  edit_unsealed(other.id, [&](rows::KeyRecordRow& r) { r.private_key_ct = key_material; });
  refused(other.id, ErrorCode::CryptoFailure, "integrity check failed: wrong key or tampered data");
  edit_sealed(vault, other.id, [](rows::KeyRecordRow& r) { r.private_key_ct.reset(); });
  refused(other.id, ErrorCode::KeyDestroyed, "private material is not present for this key");
}

// The same key material cannot be stored twice in a vault, and insert_new_key checks the purpose
// for itself.
TEST_F(KeysTest, OneFingerprintPerVault) {
  Vault vault = unlocked_vault();
  const auto material = crypto::material::KeyMaterial::generate(crypto::KeyAlgorithm::Ed25519).value();
  const contracts::UsagePolicy policy = contracts::UsagePolicy::default_for(KeyPurpose::MessageSigning);
  // No key called key_old exists in this vault; the insertion keeps the reference without looking
  // it up.
  const NewKey key{.label = "dup",
                   .description = "first",
                   .material = material,
                   .purpose = KeyPurpose::MessageSigning,
                   .export_policy = contracts::ExportPolicy::EncryptedOnly,
                   .usage_policy = policy,
                   .expires_at = std::nullopt,
                   .origin = contracts::KeyOrigin::Imported,
                   .supersedes_key_id = "key_old",
                   .created_at = 1'700'000'000};
  // Runs one insertion as its own unit of work. When insert_new_key fails, finish is not reached
  // and the unit is dropped, and the next call can still begin a new one.
  const auto insert = [&vault](const NewKey& k) -> std::expected<rows::KeyRecordRow, contracts::TarnwellError> {
    TW_TRY_ASSIGN(UnitOfWork work, VaultSeam::begin_work(vault));
    TW_TRY_ASSIGN(rows::KeyRecordRow row, insert_new_key(work, k));
    TW_TRY(VaultSeam::finish(vault, std::move(work)));
    return row;
  };
  const auto first = insert(key);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(first->origin, "imported");
  EXPECT_EQ(first->supersedes_key_id, "key_old");
  // The row holds the description only as ciphertext, so it takes the unlocked vault to turn it
  // back into text.
  const auto view = VaultSeam::key_view(vault, KeyRecord::parse(*first).value());
  EXPECT_EQ(view->description, "first");
  const auto second = insert(key);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), ErrorCode::DuplicatePrivateKey);

  // The material is already stored, so this could fail as a duplicate too. The message shows that
  // the purpose is checked first.
  NewKey wrong_purpose = key;
  wrong_purpose.purpose = KeyPurpose::KeyAgreement;
  const auto mismatch = insert(wrong_purpose);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "purpose key_agreement does not permit algorithm ed25519");
}

// Walks the key hierarchy with libargon2 and libsodium alone, from the passphrase to a
// key's label, building every associated data by hand: the stored forms are what they
// claim to be, not just what our own reader accepts.
std::vector<std::uint8_t> sodium_open(const nlohmann::json& sealed, const std::vector<std::uint8_t>& key,
                                      const std::vector<std::uint8_t>& aad) {
  EXPECT_EQ(sealed.at("v"), 1);
  const auto nonce = sodium_base64(sealed.at("n"));
  const auto ct = sodium_base64(sealed.at("ct"));
  // Larger than needed: the ciphertext carries a 16-byte tag, so a 32-byte key arrives as 48
  // bytes. The resize after decryption cuts the surplus.
  std::vector<std::uint8_t> plain(ct.size());
  unsigned long long len = 0;
  // Returns 0 only if the tag matches the key, nonce and associated data together; one differing
  // byte in the hand-built data is enough to fail.
  EXPECT_EQ(::crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, ct.data(), ct.size(),
                                                         aad.data(), aad.size(), nonce.data(), key.data()),
            0);
  plain.resize(len);
  return plain;
}

std::vector<std::uint8_t> unwrap(const std::vector<std::uint8_t>& stored, const std::vector<std::uint8_t>& kek,
                                 const std::vector<std::uint8_t>& aad) {
  // A wrapped key is JSON naming its algorithm around the same sealed form that labels use, so the
  // inner part goes through sodium_open.
  const auto wrapped = nlohmann::json::parse(stored);
  EXPECT_EQ(wrapped.at("alg"), "xchacha20poly1305");
  return sodium_open(wrapped.at("sealed"), kek, aad);
}

TEST_F(KeysTest, LabelOpensWithTheStandardPrimitivesAlone) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::PolicySigning);
  const storage::Store store = reader();
  const rows::VaultRow row = rows::get_vault(store.connection())->value();
  const rows::EnvelopeRow envelope = rows::active_envelopes(store.connection(), row.id, "passphrase")->front();
  // The cost parameters come from the envelope itself, so the stored text must be enough to repeat
  // the derivation.
  const auto kdf = nlohmann::json::parse(envelope.kdf_params);

  std::vector<std::uint8_t> passphrase_key(32);
  ASSERT_EQ(::argon2id_hash_raw(kdf.at("t_cost"), kdf.at("m_cost_kib"), kdf.at("parallelism"),
                                testing::k_test_passphrase.data(), testing::k_test_passphrase.size(),
                                envelope.salt.data(), envelope.salt.size(), passphrase_key.data(), 32),
            ARGON2_OK);
  // The envelope id and kind are bound in along with the vault id, so a wrapped master key cannot
  // be moved to another envelope.
  const auto master = unwrap(envelope.wrapped_vmk, passphrase_key,
                             associated_data({{"vault", row.id}, {"envelope", envelope.id}, {"kind", "passphrase"},
                                         {"v", "1"}}));
  ASSERT_EQ(master.size(), 32U);
  std::vector<std::uint8_t> key_metadata;
  const std::vector<rows::DomainKeyRow> domains = rows::latest_domain_keys(store.connection(), row.id).value();
  for (const rows::DomainKeyRow& d : domains) {
    if (d.domain == "key_metadata") {
      key_metadata =
          unwrap(d.wrapped_key, master, associated_data({{"vault", row.id}, {"domain", d.domain}, {"v", "1"}}));
    }
  }
  // The vector stays empty if no key_metadata row was found, and this stops the test before an
  // empty buffer is used as a key.
  ASSERT_EQ(key_metadata.size(), 32U);
  const rows::KeyRecordRow record = stored(key.id);
  const auto label = sodium_open(nlohmann::json::parse(*record.label_ct), key_metadata,
                                 associated_data({{"vault", row.id}, {"key", key.id}, {"field", "label"}, {"v", "1"}}));
  EXPECT_EQ(std::string(label.begin(), label.end()), "test key");
}

}  // namespace
}  // namespace tarnwell::core
