// Edits of a vault file made outside the program, one column at a time: each must end in
// its exact refusal, and the edited data must not be used for anything.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// What a case runs against the edited copy.
enum class Probe {
  Unlock,         // `unlock`
  Sign,           // `sign` with the case's key under "message"
  ExportPrivate,  // `keys export-private` of the case's key
  List,           // `keys list`, unlocked
  AuditVerify,    // `audit verify`, which never unlocks
  AuditVerifyUnlocked,  // `audit verify --unlock`
  VerifyUnlocked,       // `verify --unlock` of the case's key over the forged bundle
};

// One row of a test's table, filled in by position, so the order of the fields matters. The key
// comes last and has a default, so rows about the target key leave it out.
struct Case {
  std::string name;
  std::function<void(const std::string& vault)> edit;
  Probe probe;
  int status;
  std::string report;  // stderr's first line for status 1; stdout for status 2; "" for success
  std::string key = {};  // the key a Sign or ExportPrivate probe names; the target key when empty
};

// One vault for the whole suite: the identity key, a message-signing target, an agreement
// key and a revoked signing key. Every case edits its own copy of it.
class Tampering : public VaultSuite<Tampering> {
 protected:
  // Runs once, before the first test; the base class goes first because vault() is needed by
  // everything after it. The order of the commands fixes the seq numbers of the audit events: a
  // later test asserts that event 7 is the target's generation, so a command added before that one
  // shifts it.
  static void SetUpTestSuite() {
    VaultSuite::SetUpTestSuite();
    s_pristine = vault().path();
    s_identity = single_value(s_pristine, "SELECT identity_key_id FROM vault");
    s_target = generate("message_signing");
    s_agreement = generate("key_agreement");
    s_revoked = generate("message_signing");
    const Result revoked =
        vault().run({"keys", "revoke", "--key", s_revoked, "--reason", "user_request"}, k_passphrase_line);
    ASSERT_EQ(revoked.status, 0) << revoked.err;
    s_vault_id = single_value(s_pristine, "SELECT id FROM vault");
    s_payload = vault().file("payload.txt");
    write_file(s_payload, "pay the bearer\n");
    // A key of the same vault signs the payload: with its public half copied into the
    // target's record, the bundle passes for the target's unless the record's seal is read.
    s_forger = generate("message_signing");
    s_forged_bundle = vault().file("forged.wellmark");
    const Result forged = vault().run(
        {"sign", "--key", s_forger, "--context", "message", "--in", s_payload, "--out", s_forged_bundle},
        k_passphrase_line);
    ASSERT_EQ(forged.status, 0) << forged.err;
    // Read after the last command on the pristine vault, so that both values take in the whole
    // setup.
    s_head = std::stoll(single_value(s_pristine, "SELECT max(seq) FROM audit_events"));
    s_max_audit_seq = std::stoll(single_value(s_pristine, "SELECT max_audit_seq FROM vault"));
  }
  static std::string generate(const std::string& purpose) { return vault().generate({.purpose = purpose}).id; }

  // A copy of the pristine vault named `name`, replacing any earlier one.
  static std::string fresh_copy(const std::string& name) {
    const std::string copy = vault().file(name);
    copy_vault(s_pristine, copy);
    return copy;
  }

  // Maps a probe to its command line. Only Sign and ExportPrivate pass `out`, so it is for these
  // two that a missing output file tells check something.
  static Result run_probe(const std::string& vault, const Case& c, const std::string& out) {
    const std::string key = c.key.empty() ? s_target : c.key;
    switch (c.probe) {
      case Probe::Unlock:
        return tarnwell(vault, {"unlock"}, k_passphrase_line);
      case Probe::Sign:
        return tarnwell(vault, {"sign", "--key", key, "--context", "message", "--in", s_payload, "--out", out},
                        k_passphrase_line);
      case Probe::ExportPrivate:
        return tarnwell(vault, {"keys", "export-private", "--key", key, "--out", out}, k_both_passphrases);
      case Probe::List:
        return tarnwell(vault, {"keys", "list"}, k_passphrase_line);
      case Probe::AuditVerify:
        return tarnwell(vault, {"audit", "verify"});
      case Probe::AuditVerifyUnlocked:
        return tarnwell(vault, {"audit", "verify", "--unlock"}, k_passphrase_line);
      case Probe::VerifyUnlocked:
        return tarnwell(vault, {"verify", "--unlock", "--key", key, "--context", "message", "--in", s_payload, "--sig",
                                s_forged_bundle},
                        k_passphrase_line);
    }
    return {};
  }

  // Copies, edits and probes, then asks whether the command ended as expected and what it left
  // behind. The events it appended show how far it got: "vault_unlocked " alone means that the
  // vault opened and nothing later was recorded.
  static void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string vault = fresh_copy("case.vault");
    const std::string out = vault + ".out";
    // The path is shared by the cases, so the output of an earlier successful Sign would fail the
    // check for a missing file below.
    fs::remove(out);
    c.edit(vault);
    // Taken after the edit, so that only events appended by the probe are counted. With every
    // event deleted max(seq) is NULL, and coalesce makes it 0.
    const std::string head = single_value(vault, "SELECT coalesce(max(seq), 0) FROM audit_events");

    expect_outcome(run_probe(vault, c, out), c.status, c.report);
    if (c.status == 0) {
      return;
    }
    // Nothing came of the edited data: no signature, no package, no changed key.
    EXPECT_FALSE(fs::exists(out));
    // The event types come back as one string, each followed by a space, which is why the expected
    // texts end in one.
    const std::string appended = events_after(vault, head);
    switch (c.probe) {
      case Probe::Unlock:
      case Probe::VerifyUnlocked:
        // The failure is recorded where the history can take it; an edited vault id or a
        // cut history leaves it nowhere to go.
        EXPECT_TRUE(appended == "vault_unlock_failed " || appended.empty() ||
                    (c.probe == Probe::VerifyUnlocked && appended == "vault_unlocked "))
            << appended;
        break;
      // The conditional operator binds more loosely than ||, so the empty string is accepted only
      // in the branch for other statuses. A case with status 2 must show exactly the three events.
      case Probe::AuditVerifyUnlocked:
        // A finding locks the vault as usual; a failed unlock is recorded where it can be.
        EXPECT_TRUE(c.status == 2 ? appended == "vault_unlocked audit_checkpoint_created vault_locked "
                                  : appended == "vault_unlock_failed " || appended.empty())
            << appended;
        break;
      // The vault opens before the key is looked up, so the unlock is on record although signing
      // is refused. Both endings, with and without sign_denied, pass.
      case Probe::Sign:
        EXPECT_TRUE(appended == "vault_unlocked " || appended == "vault_unlocked sign_denied ") << appended;
        break;
      case Probe::ExportPrivate:
      case Probe::List:
        EXPECT_EQ(appended, "vault_unlocked ");
        break;
      // Verifying without the passphrase must leave the history as it found it, even when it
      // reports a failure.
      case Probe::AuditVerify:
        EXPECT_EQ(appended, "");
        break;
    }
  }

  // Takes the id as it stands after the edit: the case that renames a record passes the new id,
  // not the target's.
  static std::string record_refused(const std::string& id) {
    return "error [CryptoFailure]: key record " + id +
           " failed its integrity check \u2014 its public key, status, or policy was altered outside Tarnwell";
  }
  // The statement is captured by value because the lambda runs later, in check, when the string it
  // was built from may be gone.
  static std::function<void(const std::string&)> sql(const std::string& statement) {
    return [statement](const std::string& vault) { edit_vault(vault, statement); };
  }
  // For edits that need code rather than a SQL expression, such as flipping a bit of a blob.
  // `where` is a SQL condition; the cases pass "1", which is true for every row, where no row has
  // to be picked.
  static std::function<void(const std::string&)> rewrite(const std::string& table, const std::string& column,
                                                         const std::string& where,
                                                         const std::function<void(std::string&)>& change) {
    return [=](const std::string& vault) { rewrite_column(vault, table, column, where, change); };
  }
  static std::string key_where(const std::string& id) { return "id = '" + id + "'"; }

  // GoogleTest builds a new fixture object for each test, so values made once for the suite have
  // to be static. The tests only read them.
  static inline std::string s_pristine;
  static inline std::string s_vault_id;
  static inline std::string s_identity;
  static inline std::string s_target;
  static inline std::string s_agreement;
  static inline std::string s_revoked;
  static inline std::string s_payload;
  static inline std::string s_forger;
  static inline std::string s_forged_bundle;
  static inline std::int64_t s_head = 0;           // the newest seq of the pristine vault
  static inline std::int64_t s_max_audit_seq = 0;  // its recorded mark
};

// Replaces the identity key's public half with one of our own and signs every checkpoint
// statement again with it, as someone rewriting the history without the passphrase would.
void impersonate_identity(const std::string& vault, const std::string& identity) {
  // libsodium must be initialised before its other functions are used; a result of 1 means that it
  // already was, hence the test for at least 0. A failed ASSERT leaves only this function, so
  // check still runs its probe afterwards, with the failure recorded.
  ASSERT_GE(::sodium_init(), 0);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  ::crypto_sign_keypair(pk.data(), sk.data());
  // Both queries sort by id, so entry i of one list belongs to entry i of the other.
  const std::vector<std::string> ids = query_texts(vault, "SELECT id FROM audit_checkpoints ORDER BY id");
  const std::vector<std::string> statements =
      query_texts(vault, "SELECT statement FROM audit_checkpoints ORDER BY id");
  // With no checkpoint the loop would sign nothing, and a locked verify that passes would prove
  // nothing about the signatures.
  ASSERT_FALSE(ids.empty());
  ASSERT_EQ(ids.size(), statements.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // The length is given because the literal holds NUL bytes, which would end a plain C string:
    // 15 characters and a NUL, then 16 characters and a NUL, make 33. It must change with the
    // text. A second name that began with an octal digit would be read as part of the escape
    // before it.
    std::string framed("tarnwell/sig/v1\0audit_checkpoint\0", 33);
    framed += statements[i];
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    ::crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(framed.data()),
                           framed.size(), sk.data());
    execute(vault, "UPDATE audit_checkpoints SET signature = ?1 WHERE id = ?2",
            {blob(std::string(signature.begin(), signature.end())), text(ids[i])});
  }
  // Stored as SubjectPublicKeyInfo: the fixed Ed25519 prefix, then the key.
  std::string spki("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  // The prefix ends in a zero byte, so it too needs its explicit length of 12; with the 32 bytes
  // of the key the stored value has 44.
  spki.append(reinterpret_cast<const char*>(pk.data()), pk.size());
  // Only public_key changes. The record's seal stays as it was, and that mismatch is what the
  // unlocked probes report.
  execute(vault, "UPDATE key_records SET public_key = ?1 WHERE id = ?2", {blob(spki), text(identity)});
}

TEST_F(Tampering, UntouchedCopiesWork) {
  // Without these the refusals below could come from a broken copy rather than the edit.
  check({"sign", [](const std::string&) {}, Probe::Sign, 0, ""});
  check({"audit verify", [](const std::string&) {}, Probe::AuditVerify, 0, ""});
  // Neither the last-used time nor the record's label is part of its seal.
  check({"last_used_at", sql("UPDATE key_records SET last_used_at = 5 WHERE " + key_where(s_target)), Probe::Sign, 0,
         ""});
}

// Each case edits as little as it can, so that a refusal points to the column named. The text is
// the same for the sealed columns, since a seal shows that something changed but not what.
TEST_F(Tampering, EverySealedColumnOfAKeyRecordIsCheckedAtLookup) {
  const std::string t = key_where(s_target);
  const std::string refused = record_refused(s_target);
  // The lambda borrows t, but it is called while the table is built, and sql keeps its own copy of
  // the finished statement, so no case holds a reference to a local.
  auto set = [&](const std::string& assignment) { return sql("UPDATE key_records SET " + assignment + " WHERE " + t); };
  const std::string new_id = "key_00000000000000000000000000000000";
  // The id case has to name new_id, because the record can be found only under the id now stored.
  // A changed vault_id takes the row out of this vault, so the lookup finds no key at all. Setting
  // private_key_ct to NULL breaks the seal, while changed bytes in it are caught by decryption, in
  // the next test. The usage_policy case needs 16777216 in the stored policy: replace() changes
  // nothing when its text is absent, and the signing would then succeed.
  const Case cases[] = {
      {"public_key", set("public_key = (SELECT public_key FROM key_records WHERE id = '" + s_identity + "')"),
       Probe::Sign, 1, refused},
      {"fingerprint", set("fingerprint = 'sha256:" + std::string(64, '0') + "'"), Probe::Sign, 1, refused},
      {"algorithm", set("algorithm = 'ecdsa_p256'"), Probe::Sign, 1, refused},
      {"purpose", set("purpose = 'file_signing'"), Probe::Sign, 1, refused},
      {"key_type", set("key_type = 'agreement'"), Probe::Sign, 1, refused},
      {"status", set("status = 'rotating'"), Probe::Sign, 1, refused},
      {"origin", set("origin = 'imported'"), Probe::Sign, 1, refused},
      {"export_policy", set("export_policy = 'encrypted_only'"), Probe::ExportPrivate, 1, refused},
      {"usage_policy", set("usage_policy = replace(usage_policy, '16777216', '16777217')"), Probe::Sign, 1, refused},
      {"created_at", set("created_at = created_at - 1"), Probe::Sign, 1, refused},
      {"activated_at", set("activated_at = NULL"), Probe::Sign, 1, refused},
      {"expires_at", set("expires_at = 4102444800"), Probe::Sign, 1, refused},
      {"rotated_at", set("rotated_at = 1"), Probe::Sign, 1, refused},
      {"revoked_at", set("revoked_at = 1"), Probe::Sign, 1, refused},
      {"destroyed_at", set("destroyed_at = 1"), Probe::Sign, 1, refused},
      {"supersedes_key_id", set("supersedes_key_id = '" + s_revoked + "'"), Probe::Sign, 1, refused},
      {"version", set("version = 2"), Probe::Sign, 1, refused},
      {"private_key_ct presence", set("private_key_ct = NULL"), Probe::Sign, 1, refused},
      {"record_mac", rewrite("key_records", "record_mac", t, flip_bit(0)), Probe::Sign, 1, refused},
      {"record_mac NULL", set("record_mac = NULL"), Probe::Sign, 1, refused},
      // A record seal copied along with the record still names the old id and vault.
      {"id", set("id = '" + new_id + "'"), Probe::Sign, 1, record_refused(new_id), new_id},
      {"vault_id", set("vault_id = 'vlt_" + std::string(32, '0') + "'"), Probe::Sign, 1,
       "error [KeyNotFound]: Check the key id / fingerprint."},
      // The headline edit: a revoked key made active again.
      {"revoked status lifted", sql("UPDATE key_records SET status = 'active', revoked_at = NULL WHERE " +
                                    key_where(s_revoked)),
       Probe::Sign, 1, record_refused(s_revoked), s_revoked},
      {"the record's seal moved to another record",
       set("record_mac = (SELECT record_mac FROM key_records WHERE id = '" + s_revoked + "')"), Probe::Sign, 1,
       refused},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// The errors here come from decrypting the columns, not from the record's seal, so each case needs
// a probe that opens the column it edits: Sign for the private key and its wrapping key, List for
// labels and descriptions.
TEST_F(Tampering, EncryptedColumnsOfAKeyRecordFailTheirAuthentication) {
  const std::string t = key_where(s_target);
  const std::string broken = "error [CryptoFailure]: integrity check failed: wrong key or tampered data";
  auto from_identity = [&](const std::string& columns) {
    return sql("UPDATE key_records SET " + columns + " WHERE " + t);
  };
  // The case with another key's material moves ciphertext and wrapped key together, so the two
  // still fit each other. Its refusal shows that they are tied to the record they were made for,
  // and not merely to one another.
  const Case cases[] = {
      {"private_key_ct", rewrite("key_records", "private_key_ct", t, flip_ciphertext), Probe::Sign, 1, broken},
      {"pkek_wrapped", rewrite("key_records", "pkek_wrapped", t, flip_ciphertext), Probe::Sign, 1, broken},
      // Another key's material and its wrapped key, both valid in their own place.
      {"material of another key",
       from_identity("private_key_ct = (SELECT private_key_ct FROM key_records WHERE id = '" + s_identity +
                     "'), pkek_wrapped = (SELECT pkek_wrapped FROM key_records WHERE id = '" + s_identity + "')"),
       Probe::Sign, 1, broken},
      {"label_ct", rewrite("key_records", "label_ct", t, flip_ciphertext), Probe::List, 1, broken},
      {"label of another key",
       from_identity("label_ct = (SELECT label_ct FROM key_records WHERE id = '" + s_identity + "')"), Probe::List, 1,
       broken},
      {"description_ct", rewrite("key_records", "description_ct", key_where(s_identity), flip_ciphertext),
       Probe::List, 1, broken},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(Tampering, TheVaultRowIsCheckedAgainstItsSealAtUnlock) {
  const std::string refused =
      "error [AuditChainBroken]: vault state failed its integrity check \u2014 identity key or audit high-water "
      "marks were altered";
  // identity_key_id is pointed at a key that exists, so the refusal cannot come from a missing
  // record. Lowered marks would make a cut history look complete, which is why they belong under
  // the seal. The second row copies every column but the id and is refused for being there, with
  // its own text. A changed vault id leaves the envelope under the old one, so the search for an
  // envelope fails first.
  const Case cases[] = {
      {"format_version", sql("UPDATE vault SET format_version = 2"), Probe::Unlock, 1, refused},
      {"created_at", sql("UPDATE vault SET created_at = created_at + 1"), Probe::Unlock, 1, refused},
      {"identity_key_id", sql("UPDATE vault SET identity_key_id = '" + s_target + "'"), Probe::Unlock, 1, refused},
      {"max_audit_seq lowered", sql("UPDATE vault SET max_audit_seq = max_audit_seq - 1"), Probe::Unlock, 1, refused},
      {"max_checkpoint_seq lowered", sql("UPDATE vault SET max_checkpoint_seq = max_checkpoint_seq - 1"),
       Probe::Unlock, 1, refused},
      {"state_mac", rewrite("vault", "state_mac", "1", flip_bit(31)), Probe::Unlock, 1, refused},
      {"state_mac NULL", sql("UPDATE vault SET state_mac = NULL"), Probe::Unlock, 1, refused},
      {"a second vault row",
       sql("INSERT INTO vault SELECT 'vlt_" + std::string(32, 'f') +
           "', format_version, created_at, identity_key_id, state_mac, max_audit_seq, max_checkpoint_seq FROM vault"),
       Probe::Unlock, 1,
       "error [AuditChainBroken]: more than one vault row present \u2014 the database file was tampered with"},
      // Everything stored is bound to the vault id, starting with the unlock envelope.
      {"id", sql("UPDATE vault SET id = 'vlt_" + std::string(32, '2') + "'"), Probe::Unlock, 1,
       "error [RecoveryFailed]: no active passphrase envelope exists for this vault"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(Tampering, EnvelopeAndDomainKeysRefuseToUnwrap) {
  // The passphrase is tested by opening the envelope with it, so an altered envelope cannot be
  // told from a mistyped passphrase and gets the same text.
  const std::string wrong = "error [InvalidPassphrase]: Check the passphrase and try again.";
  const std::string none = "error [RecoveryFailed]: no active passphrase envelope exists for this vault";
  auto domain = [](const std::string& name) { return "domain = '" + name + "'"; };
  auto domain_refused = [](const std::string& name) {
    return "error [CryptoFailure]: domain key '" + name + "' failed integrity check \u2014 vault data may be tampered";
  };
  // The two kdf_params edits by replace() need "t_cost":3 and 131072 in the stored parameters;
  // without them nothing would change and the unlock would succeed. An envelope of another status
  // or kind is not considered at all, so the text is `none` and not `wrong`. The key of sync,
  // stored as version 2 of private_keys, is refused under the name private_keys, so a newer
  // version is not passed over. A renamed domain is reported as unknown rather than as the old one
  // missing.
  const Case cases[] = {
      {"envelope salt", rewrite("unlock_envelopes", "salt", "1", flip_bit(0)), Probe::Unlock, 1, wrong},
      {"envelope wrapped_vmk", rewrite("unlock_envelopes", "wrapped_vmk", "1", flip_ciphertext), Probe::Unlock, 1,
       wrong},
      {"envelope id", sql("UPDATE unlock_envelopes SET id = 'env_" + std::string(32, '0') + "'"), Probe::Unlock, 1,
       wrong},
      {"envelope kdf_params t_cost",
       sql("UPDATE unlock_envelopes SET kdf_params = replace(kdf_params, '\"t_cost\":3', '\"t_cost\":2')"),
       Probe::Unlock, 1, wrong},
      // Parameters past the ceilings are refused before any memory is spent on them.
      {"envelope kdf_params m_cost",
       sql("UPDATE unlock_envelopes SET kdf_params = replace(kdf_params, '131072', '4294967295')"), Probe::Unlock, 1,
       wrong},
      {"envelope kdf_params unreadable", sql("UPDATE unlock_envelopes SET kdf_params = '{'"), Probe::Unlock, 1, wrong},
      {"envelope status", sql("UPDATE unlock_envelopes SET status = 'retired'"), Probe::Unlock, 1, none},
      {"envelope kind", sql("UPDATE unlock_envelopes SET kind = 'recovery'"), Probe::Unlock, 1, none},
      {"domain wrapped_key", rewrite("domain_keys", "wrapped_key", domain("audit_details"), flip_ciphertext),
       Probe::Unlock, 1, domain_refused("audit_details")},
      {"another domain's key",
       sql("UPDATE domain_keys SET wrapped_key = (SELECT wrapped_key FROM domain_keys WHERE domain = 'recovery') "
           "WHERE domain = 'backup'"),
       Probe::Unlock, 1, domain_refused("backup")},
      {"a newer domain key version",
       sql("INSERT INTO domain_keys SELECT vault_id, 'private_keys', 2, wrapped_key, created_at FROM domain_keys "
           "WHERE domain = 'sync'"),
       Probe::Unlock, 1, domain_refused("private_keys")},
      {"domain key deleted", sql("DELETE FROM domain_keys WHERE domain = 'search_index'"), Probe::Unlock, 1,
       "error [CryptoFailure]: domain key 'search_index' missing from store"},
      {"domain renamed", sql("UPDATE domain_keys SET domain = 'billing' WHERE domain = 'organisation'"), Probe::Unlock,
       1, "error [CryptoFailure]: unknown domain 'billing' in store"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// The probes here use no passphrase, so the findings rest on the hash chain, the checkpoints and
// the stored public keys alone.
TEST_F(Tampering, AuditEventsAndCheckpointsFailVerification) {
  // Event 7 is the target key's generation, covered by a checkpoint of its own.
  const std::string fail = "AUDIT VERIFY FAIL: ";
  auto event = [](const std::string& assignment, int seq) {
    return sql("UPDATE audit_events SET " + assignment + " WHERE seq = " + std::to_string(seq));
  };
  const std::string hash_broken = fail + "audit chain broken at seq 7: stored hash does not match recomputed hash";
  const std::string unlinked = "prev_hash does not link to prior event";
  const std::string checkpoint_7 = "upto_seq = 7";
  const std::string checkpoint_id = single_value(s_pristine, "SELECT id FROM audit_checkpoints WHERE upto_seq = 7");
  // Guards the literal 7 used below: if the setup's commands change, the test stops here and not
  // at a puzzling mismatch of messages.
  ASSERT_EQ(single_value(s_pristine, "SELECT event_type FROM audit_events WHERE seq = 7"), "key_generated");
  const std::string head = single_value(s_pristine, "SELECT max(seq) FROM audit_events");
  auto checkpoint = [&](const std::string& assignment) {
    return sql("UPDATE audit_checkpoints SET " + assignment + " WHERE " + checkpoint_7);
  };
  // Also expected when the identity's public key is replaced: the signatures are untouched then,
  // but no longer fit the key they are checked with.
  const std::string unsigned_statement = fail + "checkpoint invalid: signature does not verify";
  // The signer must be the identity key itself. Another signing key and an agreement key, both
  // real records of this vault, get this text, while an id without a record gets a different one.
  const std::string not_identity = fail + "checkpoint " + checkpoint_id + " is not signed by the vault identity key";
  // Each event holds the hash of the one before it. With event 7 deleted, event 8 still carries
  // the hash of 7 but now follows 6, so the break is reported at 8; with event 1 deleted it is
  // reported at 2. An edited prev_hash shows at 7 itself, as a broken link. A checkpoint moved
  // from 7 to 6 keeps the chain hash of 7, which cannot match the history up to 6. The upto_seq of
  // 1000 only works while the suite's history is shorter than that.
  const Case cases[] = {
      {"event details", event("details = replace(details, 'message_signing', 'file_signing')", 7),
       Probe::AuditVerify, 2, hash_broken},
      {"event type", event("event_type = 'key_imported'", 7), Probe::AuditVerify, 2, hash_broken},
      {"event time", event("ts = ts + 1", 7), Probe::AuditVerify, 2, hash_broken},
      // An event that names another vault is not a deletion, and is not reported as one.
      {"event vault_id", event("vault_id = 'vlt_" + std::string(32, '3') + "'", 7), Probe::AuditVerify, 2,
       fail + "audit event 7 belongs to another vault"},
      {"event hash", rewrite("audit_events", "hash", "seq = 7", flip_bit(0)), Probe::AuditVerify, 2, hash_broken},
      {"event prev_hash", rewrite("audit_events", "prev_hash", "seq = 7", flip_bit(0)), Probe::AuditVerify, 2,
       fail + "audit chain broken at seq 7: " + unlinked},
      {"event deleted", sql("DELETE FROM audit_events WHERE seq = 7"), Probe::AuditVerify, 2,
       fail + "audit chain broken at seq 8: " + unlinked},
      {"first event deleted", sql("DELETE FROM audit_events WHERE seq = 1"), Probe::AuditVerify, 2,
       fail + "audit chain broken at seq 2: " + unlinked},
      {"every event deleted", sql("DELETE FROM audit_events"), Probe::AuditVerify, 2,
       fail + "audit history is empty for an initialised vault \u2014 every event was deleted"},
      {"checkpoint statement", checkpoint("statement = replace(statement, '\"v\":1', '\"v\":2')"), Probe::AuditVerify,
       2, unsigned_statement},
      {"checkpoint signature", rewrite("audit_checkpoints", "signature", checkpoint_7, flip_bit(0)),
       Probe::AuditVerify, 2, unsigned_statement},
      {"checkpoint chain_hash", rewrite("audit_checkpoints", "chain_hash", checkpoint_7, flip_bit(0)),
       Probe::AuditVerify, 2, fail + "checkpoint chain hash does not match recomputed history"},
      {"checkpoint chain_hash shortened", checkpoint("chain_hash = substr(chain_hash, 1, 31)"), Probe::AuditVerify, 2,
       fail + "checkpoint hash malformed"},
      {"checkpoint upto_seq", checkpoint("upto_seq = 6"), Probe::AuditVerify, 2,
       fail + "checkpoint chain hash does not match recomputed history"},
      {"checkpoint past the history", checkpoint("upto_seq = 1000"), Probe::AuditVerify, 2,
       fail + "checkpoint " + checkpoint_id + " covers seq 1000 but chain head at that point is " + head +
           " \u2014 events were removed"},
      {"checkpoint signer another signing key", checkpoint("signer_key_id = '" + s_target + "'"), Probe::AuditVerify,
       2, not_identity},
      {"checkpoint signer an agreement key", checkpoint("signer_key_id = '" + s_agreement + "'"), Probe::AuditVerify,
       2, not_identity},
      {"checkpoint signer missing", checkpoint("signer_key_id = 'key_" + std::string(32, '4') + "'"),
       Probe::AuditVerify, 2, fail + "checkpoint signer key record missing"},
      {"identity public key replaced",
       sql("UPDATE key_records SET public_key = (SELECT public_key FROM key_records WHERE id = '" + s_target +
           "') WHERE id = '" + s_identity + "'"),
       Probe::AuditVerify, 2, unsigned_statement},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(Tampering, AHistoryCutBelowItsMarksIsRefusedEverywhere) {
  // The newest three events go, with the checkpoint that covered one of them: a cut below
  // the recorded marks that the chain and the surviving checkpoints cannot see.
  const std::int64_t cut = s_head - 3;
  // Both statements use the same bound, so no checkpoint is left that covers a deleted event; a
  // leftover would give the cut away by itself, without the marks.
  const std::string cut_history = "DELETE FROM audit_events WHERE seq > " + std::to_string(cut) +
                                  "; DELETE FROM audit_checkpoints WHERE upto_seq > " + std::to_string(cut);
  // The loss is counted from the recorded mark, not from the newest event. If the head were 30 and
  // the mark 29, the cut would be 27, and the text would say that the history ends at 27, was
  // recorded up to 29 and lost 2.
  const std::string ends = "audit history ends at seq " + std::to_string(cut) +
                           " but this vault recorded events up to " + std::to_string(s_max_audit_seq) + " \u2014 " +
                           std::to_string(s_max_audit_seq - cut) + " were deleted";
  const std::string checkpoints =
      "signed checkpoints were deleted \u2014 the newest surviving checkpoint predates the recorded high-water mark";
  const std::string newest_checkpoint =
      "DELETE FROM audit_checkpoints WHERE upto_seq = (SELECT max(upto_seq) FROM audit_checkpoints)";
  // The same cut ends in status 2 or 1 depending on the command. The locked verify reports it as a
  // finding; unlock refuses with an error, and the full verify has to unlock first, so it stops at
  // that refusal with status 1 too. Where only checkpoints are deleted the chain of events is
  // intact, and the checkpoint mark alone shows the loss.
  const Case cases[] = {
      {"events cut, locked verify", sql(cut_history), Probe::AuditVerify, 2, "AUDIT VERIFY FAIL: " + ends},
      {"events cut, unlock", sql(cut_history), Probe::Unlock, 1, "error [AuditChainBroken]: " + ends},
      {"events cut, full verify", sql(cut_history), Probe::AuditVerifyUnlocked, 1,
       "error [AuditChainBroken]: " + ends},
      {"newest checkpoint deleted, locked verify", sql(newest_checkpoint), Probe::AuditVerify, 2,
       "AUDIT VERIFY FAIL: " + checkpoints},
      {"newest checkpoint deleted, unlock", sql(newest_checkpoint), Probe::Unlock, 1,
       "error [AuditChainBroken]: " + checkpoints},
      {"every checkpoint deleted, locked verify", sql("DELETE FROM audit_checkpoints"), Probe::AuditVerify, 2,
       "AUDIT VERIFY FAIL: " + checkpoints},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(Tampering, TheCommandsThatUsedToHideACutRefuseToWriteOverIt) {
  const std::string vault = fresh_copy("cut.vault");
  const std::int64_t cut = s_head - 3;
  edit_vault(vault, "DELETE FROM audit_events WHERE seq > " + std::to_string(cut) +
                        "; DELETE FROM audit_checkpoints WHERE upto_seq > " + std::to_string(cut));
  // Whole rows are compared and not just the newest seq, so a row rewritten in place would show as
  // well.
  const std::string before = dump_rows(vault, "SELECT * FROM audit_events ORDER BY seq");
  EXPECT_EQ(tarnwell(vault, {"unlock"}, k_passphrase_line).status, 1);
  // A wrong passphrase is otherwise recorded as vault_unlock_failed. Here that event would
  // lengthen the cut history again, toward the mark that gives the cut away.
  EXPECT_EQ(tarnwell(vault, {"unlock"}, "not the passphrase\n").status, 1);
  EXPECT_EQ(tarnwell(vault, {"keys", "generate", "--label", "x", "--purpose", "message_signing"}, k_passphrase_line)
                .status,
            1);
  // Nothing was appended, not even the record of the failed unlocks, so the cut still shows.
  EXPECT_EQ(dump_rows(vault, "SELECT * FROM audit_events ORDER BY seq"), before);
  const Result verified = tarnwell(vault, {"audit", "verify"});
  EXPECT_EQ(verified.status, 2);
  EXPECT_TRUE(verified.out.starts_with("AUDIT VERIFY FAIL: audit history ends at seq " + std::to_string(cut)))
      << verified.out;
}

TEST_F(Tampering, AnImpersonatedIdentityKeyIsCaughtAtUnlock) {
  auto impersonate = [&](const std::string& vault) { impersonate_identity(vault, s_identity); };
  // The three impersonations share one edit and differ in the probe. The locked verify takes the
  // public key from the record, so the new signatures fit it and the status is 0. With the
  // passphrase the record's seal is checked, and the unlock stops there for the full verify as
  // well. A deleted record has no seal to check and gets a text of its own.
  const Case cases[] = {
      // Without the passphrase nothing can tell the re-signed checkpoints from the real ones.
      {"identity impersonated, locked verify", impersonate, Probe::AuditVerify, 0, ""},
      {"identity impersonated, unlock", impersonate, Probe::Unlock, 1, record_refused(s_identity)},
      {"identity impersonated, full verify", impersonate, Probe::AuditVerifyUnlocked, 1, record_refused(s_identity)},
      {"identity record deleted", sql("DELETE FROM key_records WHERE " + key_where(s_identity)), Probe::Unlock, 1,
       "error [AuditChainBroken]: vault identity key record " + s_identity +
           " is missing \u2014 the database file was tampered with"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(Tampering, ASwappedSigningKeyIsFoundWithThePassphrase) {
  // The forger's public half in the target's record: a forged bundle verifies against the
  // target without the passphrase, and is refused with it.
  const auto swap = sql("UPDATE key_records SET public_key = (SELECT public_key FROM key_records WHERE id = '" +
                        s_forger + "') WHERE " + key_where(s_target));
  const std::string vault = fresh_copy("swapped.vault");
  // The edit is applied directly because a verify without the passphrase is not among the probes;
  // the cases below use it again on their own copies.
  swap(vault);
  const Result trusted = tarnwell(vault, {"verify", "--key", s_target, "--context", "message", "--in", s_payload,
                                          "--sig", s_forged_bundle});
  // This pass shows that the swap and the bundle fit each other, so the refusals below are due to
  // the record's seal and not to a bad signature.
  EXPECT_EQ(trusted.out, "VERIFY OK (context 'message')\n") << trusted.err;

  // Unlocking still works, as the identity's record was not changed. The full verify therefore
  // reaches its own checks and reports a finding with status 2, where an impersonated identity
  // stops it with status 1. The substr drops the 23 characters of the error prefix, because a
  // finding is printed with a prefix of its own.
  const Case cases[] = {
      {"swapped key, verify --unlock", swap, Probe::VerifyUnlocked, 1, record_refused(s_target)},
      {"swapped key, full verify", swap, Probe::AuditVerifyUnlocked, 2,
       "AUDIT VERIFY FAIL: " + record_refused(s_target).substr(std::string("error [CryptoFailure]: ").size())},
      {"untouched, full verify", [](const std::string&) {}, Probe::AuditVerifyUnlocked, 0, ""},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(Tampering, ACheckpointThatCannotBeWrittenIsNamedOnTheWayOut) {
  // The identity key's private material no longer decrypts: unlocking still works, the
  // checkpoint on the way out cannot be signed, and the command says so.
  const std::string vault = fresh_copy("unsigned.vault");
  // The bytes of the ciphertext are not part of the record's seal, so the identity record still
  // passes at unlock, and the damage shows only when the key is needed to sign.
  rewrite_column(vault, "key_records", "private_key_ct", key_where(s_identity), flip_ciphertext);
  const Result r = tarnwell(vault, {"unlock"}, k_passphrase_line);
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole of stderr is compared, so the warning must be its only content, and status 0 above
  // means that a missing checkpoint does not fail the command.
  EXPECT_EQ(r.err, "warning: no audit checkpoint was written: integrity check failed: wrong key or tampered data\n");
  // Where a checkpoint can be signed, audit_checkpoint_created stands between these two events, as
  // check expects of a full verify with a finding. s_head is the right start because the edit
  // touched no event of the copy.
  EXPECT_EQ(events_after(vault, std::to_string(s_head)), "vault_unlocked vault_locked ");
}

}  // namespace
}  // namespace tarnwell::e2e
