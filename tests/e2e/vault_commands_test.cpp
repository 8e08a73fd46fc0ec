// init, status, unlock, audit list and audit verify from the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// Builds the exact error text, final newline included, so that callers can compare standard error
// whole; where init has scored a passphrase, the strength line goes in front.
std::string report(const std::string& code, const std::string& message, const std::string& hint) {
  return "error [" + code + "]: " + message + "\n  \u2192 " + hint + "\n";
}

// One vault for the whole suite, freshly initialised; tests run in declaration order and
// the early ones rely on its history being exactly what init wrote.
class VaultCommands : public VaultSuite<VaultCommands> {
 protected:
  // Taken from the output captured when the vault was made, so asking for the id runs no command
  // and adds nothing to the shared history.
  static std::string vault_id() { return line_after(vault().init().out, "vault created: "); }
};

TEST_F(VaultCommands, InitReadsOneLineAndReportsTheNewVault) {
  // regex_match must cover the whole output, so an extra or missing line fails too.
  EXPECT_TRUE(std::regex_match(vault().init().out, std::regex("vault created: vlt_[0-9a-f]{32}\n"
                                                        "identity key: key_[0-9a-f]{32}\n"
                                                        "KDF: Argon2id 128 MiB, t=3, p=4\n")))
      << vault().init().out;
  EXPECT_EQ(vault().init().err, "passphrase strength: 4/4 (zxcvbn)\n");
}

TEST_F(VaultCommands, FreshHistoryVerifiesAndLists) {
  // Creation wrote three events and a checkpoint; the lock at the end of init added a
  // checkpoint and its event, then vault_locked.
  const Result verify = vault().run({"audit", "verify"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  // The second checkpoint was written before its own event (seq 4) and vault_locked (seq 5), and
  // those two are the uncheckpointed tail.
  EXPECT_EQ(verify.out, "audit chain OK: 5 events verified\ncheckpoints: 2/2 verified; uncheckpointed tail: 2 events\n");

  // Six rows come back where verify counted five, because verify appends its own audit_verified
  // event after checking.
  const Result all = vault().run({"audit", "list"});
  EXPECT_EQ(all.status, 0);
  // Five spaces and one digit match seq 1 to 9 only. The iterator skips text that doesn't match,
  // so a row in another layout shows up as a type missing from the list.
  const std::regex line(R"( {5}(\d)  \d+  ([a-z_]+)  (\{.*\})\n)");
  std::vector<std::string> types;
  for (auto it = std::sregex_iterator(all.out.begin(), all.out.end(), line); it != std::sregex_iterator(); ++it) {
    types.push_back((*it)[2]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"vault_created", "key_generated", "audit_checkpoint_created",
                                             "audit_checkpoint_created", "vault_locked", "audit_verified"}))
      << all.out;
  EXPECT_NE(all.out.find(R"(  vault_created  {"format_version":1,"kdf":"argon2id m=131072KiB t=3 p=4"})"),
            std::string::npos);

  // Still seq 6: listing adds no event of its own.
  const Result newest = vault().run({"audit", "list", "--tail", "1"});
  EXPECT_TRUE(std::regex_match(newest.out, std::regex(R"(     6  \d+  audit_verified  \{"checkpoints":2,"events":5\}\n)")))
      << newest.out;
  EXPECT_EQ(vault().run({"audit", "list", "--tail", "0"}).out, "");

  const Result json = vault().run({"audit", "list", "--json", "--tail", "2"});
  // ordered_json keeps the keys in the order the program wrote them, so the dump below checks that
  // order as well as the values.
  const auto doc = nlohmann::ordered_json::parse(json.out);
  ASSERT_EQ(doc.size(), 2U);
  // The timestamp differs on each run, so it is taken from the document itself; everything around
  // it is fixed.
  EXPECT_EQ(doc[1].dump(), R"({"details":{"checkpoints":2,"events":5},"seq":6,"ts":)" +
                               std::to_string(doc[1]["ts"].get<std::int64_t>()) + R"(,"type":"audit_verified"})");
  // Indentation is lost in parsing, so the raw text is checked for it. With six events, a tail of
  // two starts at seq 5.
  EXPECT_TRUE(json.out.starts_with("[\n  {\n    \"details\": {},\n    \"seq\": 5,\n    \"ts\": ")) << json.out;
  EXPECT_TRUE(json.out.ends_with("}\n]\n"));
}

TEST_F(VaultCommands, StatusCountsKeysByStatusAndShowsTheHead) {
  const Result r = vault().run({"status"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The id can go into the pattern unescaped, as it holds only letters, digits and an underscore.
  // The head is left open because its seq and type depend on which commands ran before.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("vault: " + vault_id() +
                                                 "\nstate: Locked \\(one-shot CLI process model\\)\n"
                                                 "keys: 1 total\n  Active: 1\naudit head: seq \\d+ \\([a-z_]+\\)\n")))
      << r.out;
}

TEST_F(VaultCommands, UnlockChecksThePassphraseAndLocksAgain) {
  const Result wrong = vault().run({"unlock"}, "not it\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, report("InvalidPassphrase", "Check the passphrase and try again.", "Check the passphrase and try again."))
      << wrong.err;
  EXPECT_TRUE(wrong.out.empty());

  // A Windows line ending must not count as part of the passphrase; if the carriage return were
  // kept, this unlock would fail like the one above.
  const Result right = vault().run({"unlock"}, k_passphrase + "\r\n");
  EXPECT_EQ(right.status, 0) << right.err;
  EXPECT_EQ(right.out, "unlock OK \u2014 vault " + vault_id() +
                           " opens with this passphrase\n"
                           "note: the CLI is one-shot; a persistent unlocked session arrives with the agent (Phase 3)\n");
  // The refused attempt left one event and the successful one three, which makes the four rows
  // asked for.
  const Result tail = vault().run({"audit", "list", "--tail", "4"});
  // Here seq may have any width: after the six events of the listing test, these four reach seq
  // 10.
  const std::regex types(R"(\d+  \d+  ([a-z_]+)  )");
  std::string seen;
  for (auto it = std::sregex_iterator(tail.out.begin(), tail.out.end(), types); it != std::sregex_iterator(); ++it) {
    seen += (*it)[1].str() + " ";
  }
  EXPECT_EQ(seen, "vault_unlock_failed vault_unlocked audit_checkpoint_created vault_locked ")
      << tail.out;
  EXPECT_EQ(vault().run({"audit", "verify"}).status, 0);
}

TEST_F(VaultCommands, AlteredHistoryIsAVerdictOnStandardOutput) {
  // The edits go to a copy, since the other tests of the suite need the shared history intact.
  const std::string copy = vault().file("altered.vault");
  copy_vault(vault().path(), copy);
  edit_vault(copy, "UPDATE audit_events SET details = 'not json' WHERE seq = 2");
  const Result r = tarnwell(copy, {"audit", "verify"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "AUDIT VERIFY FAIL: audit chain broken at seq 2: stored hash does not match recomputed hash\n");
  EXPECT_TRUE(r.err.empty());

  // A tail of 100 exceeds the history, so the array starts at seq 1 and index 1 is the altered
  // event. Details that aren't JSON become null there, while the text listing prints them as
  // stored.
  const Result json = tarnwell(copy, {"audit", "list", "--json", "--tail", "100"});
  EXPECT_EQ(json.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(json.out)[1]["details"].is_null()) << json.out;
  EXPECT_NE(tarnwell(copy, {"audit", "list"}).out.find("  key_generated  not json\n"), std::string::npos);

  // With no events left there is no hash to mismatch, so an empty history needs a verdict of its
  // own.
  edit_vault(copy, "DELETE FROM audit_events");
  EXPECT_EQ(tarnwell(copy, {"audit", "verify"}).out,
            "AUDIT VERIFY FAIL: audit history is empty for an initialised vault \u2014 every event was deleted\n");
}

TEST(Init, WeakPassphraseIsScoredRefusedAndLeavesNoFile) {
  const TempDir dir;
  const std::string path = dir.path("weak.vault");
  const Result r = tarnwell(path, {"init"}, "correcthorse\nsecond line is never read\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "passphrase strength: 2/4 (zxcvbn)\n" +
                       report("WeakPassphrase",
                              "passphrase is too guessable (zxcvbn score < 3); choose a longer one or pass an explicit "
                              "override",
                              "Choose a longer, less guessable passphrase."))
      << r.err;
  // Checking the whole directory, not just the vault's path, also catches temporary or side files
  // left by the refusal.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The override lowers the bar for guessable passphrases but doesn't admit an empty one.
  const Result empty = tarnwell(path, {"init", "--allow-weak-passphrase"}, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("error [WeakPassphrase]: passphrase must not be empty\n"), std::string::npos) << empty.err;
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The same path is used again, which works only because both refusals left nothing there; init
  // refuses a path that is taken.
  const Result allowed = tarnwell(path, {"init", "--allow-weak-passphrase"}, "correcthorse\n");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(allowed.err, "passphrase strength: 2/4 (zxcvbn)\n");
  EXPECT_EQ(tarnwell(path, {"unlock"}, "correcthorse\n").status, 0);
}

TEST(Passphrases, StandardInputMustBeUtf8AndEndsInEmptyLines) {
  const TempDir dir;
  const std::string path = dir.path("never.vault");
  // The byte e9 opens a three-byte sequence in UTF-8, but a space follows it, so the input is
  // invalid. The text is long so that weakness isn't the obvious reason for refusal.
  const Result bad = tarnwell(path, {"init"}, "caf\xe9 au lait with a long tail\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, report("OperationCancelled", "could not read passphrase from stdin", "No changes were made."));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Without --passphrase-stdin and without a terminal the prompt cannot be shown.
  const Result no_tty = run({"--vault", path, "init"});
  EXPECT_EQ(no_tty.status, 1);
  EXPECT_EQ(no_tty.err, report("OperationCancelled", "passphrase prompt cancelled", "No changes were made."));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Init, ALongPassphraseFromAFileIsScoredAndAccepted) {
  // Scoring used to grow so fast with length that a passphrase piped in from a file made
  // init hang; a megabyte of random text must simply be scored and used.
  const TempDir dir;
  std::string passphrase;
  // A fixed seed gives the same passphrase on every run.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) {
    // The state wraps modulo 2^32, as unsigned arithmetic does. The low bits of such a generator
    // repeat quickly, so the upper sixteen pick the character: the first state is 3554416254,
    // shifted 54236, and 54236 % 36 = 20 gives 'u'.
    state = state * 1103515245U + 12345U;
    passphrase.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[(state >> 16) % 36]);
  }
  const std::string path = dir.path("long.vault");
  const Result r = tarnwell(path, {"init"}, passphrase + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "passphrase strength: 4/4 (zxcvbn)\n");
  // Unlocking shows that both commands take the same passphrase from so long a line.
  EXPECT_EQ(tarnwell(path, {"unlock"}, passphrase + "\n").status, 0);
}

TEST(Init, NeverFollowsOrReplacesWhatIsAtThePath) {
  const TempDir dir;
  const std::string target = dir.path("target");
  const std::string dangling = dir.path("dangling.vault");
  // The link's target doesn't exist, so an existence check that follows links would find the path
  // free, and creating the vault would then write through to the target.
  fs::create_symlink(target, dangling);
  const Result r = tarnwell(dangling, {"init"}, k_passphrase_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error [VaultAlreadyInitialised]"), std::string::npos);
  EXPECT_FALSE(fs::exists(target));
  // The link itself must survive, neither removed nor replaced by a vault.
  EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST(Status, FileWithoutAVaultShowsTwoLinesThenFails) {
  const TempDir dir;
  const std::string path = dir.path("empty.db");
  // An empty file is present but holds no vault. Status prints its two lines before it fails, so
  // both streams carry text here.
  write_file(path, "");
  const Result r = tarnwell(path, {"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "vault: (uninitialised)\nstate: Uninitialised (one-shot CLI process model)\n");
  EXPECT_EQ(r.err, report("VaultUninitialised", "Create a vault first with `tarnwell init`.",
                          "Create a vault first with `tarnwell init`."));
}

}  // namespace
}  // namespace tarnwell::e2e
