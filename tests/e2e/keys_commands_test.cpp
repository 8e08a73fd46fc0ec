// keys generate and keys list from the real binary.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

// The tests share one vault and build on each other in the order they are written.
// GenerateReportsTheNewKey makes the two keys that the listing tests later count and look up
// beside the identity key, so a listing test run alone finds too few, and a new test that adds a
// key here changes their totals.
class KeysCommands : public VaultSuite<KeysCommands> {
 protected:
  // The arguments are taken by value so that the command word can be put in front. Standard input
  // is empty by default, so a test that needs the vault unlocked has to pass the passphrase
  // itself.
  static Result keys(std::vector<std::string> args, const std::string& stdin_text = "") {
    args.insert(args.begin(), "keys");
    return vault().run(args, stdin_text);
  }
  // The last audit line serves as a probe: if it is the same before and after a command, that
  // command recorded nothing. This works because listing the audit adds no event of its own.
  static std::string newest_event() { return vault().run({"audit", "list", "--tail", "1"}).out; }
};

// Whole seconds since the epoch, the unit in which expires_at is printed and stored, so the two
// can be compared directly.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(KeysCommands, NamesAreCheckedBeforeTheVaultIsOpened) {
  // No vault exists at this path. Opening it would end in VaultUninitialised, so another error
  // proves that the argument was refused earlier.
  const std::string missing = vault().file("no-such.vault");
  // The day counts sit at the edge of signed 64-bit seconds, whose maximum is
  // 9,223,372,036,854,775,807. 106751991167301 days times 86,400 is already above it.
  // 106751991167300 days give 9,223,372,036,854,720,000, which fits but leaves room for only
  // 55,807 seconds, so adding the current time overflows. The negative count falls below the
  // minimum in the same way. X25519 in capitals shows that names are matched by exact case.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--purpose", "signing"},
       "error [PurposeMismatch]: unknown key purpose 'signing' (try: message_signing, policy_signing, key_agreement, "
       "envelope_encryption, \u2026)"},
      {{"--purpose", "key_agreement", "--algorithm", "X25519"},
       "error [AlgorithmUnsupported]: unknown algorithm 'X25519' (ed25519, ecdsa_p256, x25519, ecdh_p256)"},
      {{"--purpose", "file_signing", "--expires-days", "106751991167301"},
       "error [CryptoFailure]: --expires-days is out of range"},
      {{"--purpose", "file_signing", "--expires-days", "106751991167300"},  // the product fits, the sum does not
       "error [CryptoFailure]: --expires-days is out of range"},
      {{"--purpose", "file_signing", "--expires-days", "-106751991167301"},
       "error [CryptoFailure]: --expires-days is out of range"},
      {{"--purpose", "file_signing", "--export-policy", "exportable"},
       "error [ExportForbidden]: unknown export policy 'exportable' (non_exportable, encrypted_only, \u2026)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"keys", "generate", "--label", "x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The right passphrase is supplied, so a refusal cannot come from a missing one.
    const Result r = tarnwell(missing, args, k_passphrase_line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), c.first_line);
  }
}

TEST_F(KeysCommands, GenerateReportsTheNewKey) {
  const Result plain = keys({"generate", "--label", "release signing", "--purpose", "file_signing"}, k_passphrase_line);
  EXPECT_EQ(plain.status, 0) << plain.err;
  // The pattern must match the whole output, so it also proves that a key without an expiry prints
  // no expires_at line. Neither algorithm nor export policy was given: ed25519 and non_exportable
  // are the defaults being checked.
  EXPECT_TRUE(std::regex_match(plain.out, std::regex("generated: key_[0-9a-f]{32}\n"
                                                     "  purpose:      file_signing\n"
                                                     "  algorithm:    ed25519\n"
                                                     "  fingerprint:  sha256:[0-9a-f]{64}\n"
                                                     "  export:       non_exportable\n"
                                                     "note: this key has no backup yet \u2014 backup lands in Phase 7\n")))
      << plain.out;
  EXPECT_TRUE(plain.err.empty()) << plain.err;
  // Locking is the last thing the command records, after the event of the key itself.
  EXPECT_NE(newest_event().find("  vault_locked  {}"), std::string::npos);

  // The clock is read on both sides of the run, because the second in which the key is made is not
  // known; the expiry must lie between the two readings plus ten days.
  const std::int64_t before = unix_now();
  const Result full = keys({"generate", "--label", "a label of exactly thirty chars", "--purpose", "key_agreement",
                            "--algorithm", "ecdh_p256", "--expires-days", "10", "--export-policy", "encrypted_only"},
                           k_passphrase_line);
  const std::int64_t after = unix_now();
  EXPECT_EQ(full.status, 0) << full.err;
  // A search and not a full match, since the id and purpose lines come first. The four lines must
  // still follow each other directly.
  EXPECT_TRUE(std::regex_search(full.out, std::regex("  algorithm:    ecdh_p256\n"
                                                     "  fingerprint:  sha256:[0-9a-f]{64}\n"
                                                     "  export:       encrypted_only\n"
                                                     "  expires_at:   [0-9]{10}\n")))
      << full.out;
  // Ten days from the moment of generation, to the second: no day more or less.
  const std::string expiry = line_after(full.out, "  expires_at:   ");
  // Starts at zero, so text that does not parse as a number fails the lower bound below.
  std::int64_t expires_at = 0;
  std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires_at);
  constexpr std::int64_t k_ten_days = 10 * 86'400;
  EXPECT_GE(expires_at, before + k_ten_days);
  EXPECT_LE(expires_at, after + k_ten_days);
  const std::string id = line_after(full.out, "generated: ");
  // The stored value is read straight from the database, so a printed expiry that differs from the
  // recorded one is caught.
  EXPECT_EQ(query_int(vault().path(), "SELECT expires_at FROM key_records WHERE id = ?1", {text(id)}), expires_at);
}

TEST_F(KeysCommands, CoreRefusalsOfGeneration) {
  // Both names are known and pass the early check; it is their combination that is refused, and
  // only once the vault is unlocked.
  const Result mismatch =
      keys({"generate", "--label", "x", "--purpose", "message_signing", "--algorithm", "x25519"}, k_passphrase_line);
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(first_line(mismatch.err),
            "error [AlgorithmPurposeMismatch]: purpose message_signing does not permit x25519");
  // Zero days is within range, but it puts the expiry at the present moment. An expiry has to be
  // strictly later than now.
  const Result now = keys({"generate", "--label", "x", "--purpose", "file_signing", "--expires-days", "0"},
                          k_passphrase_line);
  EXPECT_EQ(first_line(now.err), "error [CryptoFailure]: expiry must be in the future");
  const Result wrong = keys({"generate", "--label", "x", "--purpose", "file_signing"}, "wrong\n");
  EXPECT_EQ(first_line(wrong.err), "error [InvalidPassphrase]: Check the passphrase and try again.");
}

TEST_F(KeysCommands, ListShowsLabelsOnlyWhenUnlocked) {
  const std::string header =
      "ID                                     LABEL                  PURPOSE                    ALG         STATUS     "
      "FINGERPRINT\n";
  const std::string before = newest_event();
  // --locked never reads a passphrase, so nothing on standard input is taken.
  const Result locked = keys({"list", "--locked"}, "wrong passphrase\n");
  EXPECT_EQ(locked.status, 0) << locked.err;
  EXPECT_TRUE(locked.out.starts_with(header)) << locked.out;
  // Every label cell must read (locked), while purpose, algorithm and status stay visible. The
  // short fingerprint is four groups of four hex digits.
  const std::regex row("key_[0-9a-f]{32}   \\(locked\\)               ([a-z_]+) +([a-z0-9_]+) +([a-z]+) +"
                       "[0-9a-f]{4}:[0-9a-f]{4}:[0-9a-f]{4}:[0-9a-f]{4}\n");
  const std::string body = locked.out.substr(header.size());
  std::size_t rows = 0;
  // The iterator skips text that does not match, so a malformed row shows up as a low count. Three
  // rows are expected: the identity key and the two generated above. The refused generations must
  // have left none behind.
  for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator(); ++it) {
    ++rows;
  }
  EXPECT_EQ(rows, 3U) << body;
  EXPECT_EQ(keys({"list"}, "\n").out, locked.out);  // an empty line skips the unlock
  EXPECT_EQ(newest_event(), before) << "listing without the passphrase writes nothing";

  const Result unlocked = keys({"list"}, k_passphrase_line);
  EXPECT_EQ(unlocked.status, 0) << unlocked.err;
  // The identity key has a label of its own, which appears only after an unlock.
  EXPECT_NE(unlocked.out.find("   Vault identity         identity_signing           ed25519     active     "),
            std::string::npos)
      << unlocked.out;
  // A label longer than its column pushes only its own row.
  EXPECT_NE(unlocked.out.find("   a label of exactly thirty chars key_agreement              ecdh_p256   expiring   "),
            std::string::npos)
      << unlocked.out;
  EXPECT_TRUE(unlocked.out.starts_with(header));

  // Only an empty line falls back to the locked listing. A wrong passphrase is an error and prints
  // no table, so a typing mistake is not mistaken for hidden labels.
  const Result wrong = keys({"list"}, "wrong\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.out.empty());
  EXPECT_EQ(first_line(wrong.err), "error [InvalidPassphrase]: Check the passphrase and try again.");
}

TEST_F(KeysCommands, ListJsonCarriesTwentyMembersInOrder) {
  const Result r = keys({"list", "--json", "--locked"});
  EXPECT_EQ(r.status, 0) << r.err;
  // ordered_json keeps members in the order of the text; the plain json type sorts them by name
  // and would hide a change of order.
  const auto doc = nlohmann::ordered_json::parse(r.out);
  // An assertion, because doc[0] is read next.
  ASSERT_EQ(doc.size(), 3U);
  std::vector<std::string> names;
  for (const auto& [name, value] : doc[0].items()) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"id", "label", "description", "purpose", "algorithm", "status", "origin",
                                             "export_policy", "fingerprint", "fingerprint_short", "created_at",
                                             "activated_at", "last_used_at", "expires_at", "rotated_at", "revoked_at",
                                             "destroyed_at", "supersedes_key_id", "has_private_material",
                                             "is_vault_identity"}));
  // Keys made in the same second list in id order, so they are found by purpose here.
  const auto by_purpose = [](const nlohmann::ordered_json& list, const std::string& purpose) {
    for (const auto& key : list) {
      if (key["purpose"] == purpose) {
        return key;
      }
    }
    return nlohmann::ordered_json();
  };
  const auto identity = by_purpose(doc, "identity_signing");
  // The label is null and not the text (locked) that the table shows, so a program reading the
  // JSON cannot take a placeholder for a real label.
  EXPECT_TRUE(identity["label"].is_null());
  EXPECT_EQ(identity["is_vault_identity"], true);
  EXPECT_EQ(identity["origin"], "generated_locally");
  EXPECT_TRUE(identity["created_at"].is_number_integer());
  EXPECT_TRUE(identity["expires_at"].is_null());
  const auto agreement = by_purpose(doc, "key_agreement");
  EXPECT_EQ(agreement["status"], "expiring");
  EXPECT_TRUE(agreement["expires_at"].is_number_integer());
  EXPECT_EQ(agreement["is_vault_identity"], false);
  // Checked on the raw text, since parsing drops the two-space indentation.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"id\": \"key_"));

  const Result labelled = keys({"list", "--json"}, k_passphrase_line);
  const auto file_key = by_purpose(nlohmann::ordered_json::parse(labelled.out), "file_signing");
  EXPECT_EQ(file_key["label"], "release signing");
  EXPECT_TRUE(file_key["description"].is_null());
}

TEST(KeysList, FileWithoutAVaultPrintsNothingOnStandardOutput) {
  // Every vault holds its identity key, so the smallest listing has one row; a file
  // without a vault fails instead of printing an empty table.
  const TempDir dir;
  const std::string path = dir.path("empty.db");
  // The file exists but is empty, which is a different case from the missing path tested
  // elsewhere.
  write_file(path, "");
  const Result r = tarnwell(path, {"keys", "list", "--json", "--locked"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace tarnwell::e2e
