// keys import, keys export-public and keys export-private from the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "pty.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// Two vaults for the whole suite: keys leave the first and arrive in the second.
class KeysTransfer : public ::testing::Test {
 protected:
  // The order matters: the identity id is taken from entry 0 while the source vault holds no other
  // key. The portable key is made afterwards, with a policy that permits encrypted export; the
  // identity key's policy forbids it, so the tests have one key for each outcome.
  static void SetUpTestSuite() {
    s_source = std::make_unique<TestVault>("source.vault");
    s_target = std::make_unique<TestVault>("target.vault");
    const Result listed = source().run({"keys", "list", "--locked", "--json"});
    s_identity = nlohmann::json::parse(listed.out).at(0).at("id");
    s_portable = source().generate(
        {.purpose = "message_signing", .label = "portable", .algorithm = "ecdsa_p256", .export_policy = "encrypted_only"});
    // Stops the suite here if generation failed; the tests would otherwise run with an empty key
    // reference.
    ASSERT_FALSE(s_portable.id.empty());
  }
  // The pointers are static and would last until the program ends, so both vaults are released
  // here as soon as the suite is done.
  static void TearDownTestSuite() {
    s_source.reset();
    s_target.reset();
  }
  static const TestVault& source() { return *s_source; }
  // Scratch files are named through the source vault, including those that the target vault
  // imports.
  static std::string path(const std::string& name) { return s_source->file(name); }

  static inline std::unique_ptr<TestVault> s_source;
  static inline std::unique_ptr<TestVault> s_target;
  static inline std::string s_identity;
  static inline Key s_portable;
};

TEST_F(KeysTransfer, ArgumentsAndTheKeyFileAreCheckedBeforeTheVaultIsOpened) {
  const std::string missing = path("no-such.vault");
  const std::string small = path("small.key");
  write_file(small, "not a key");
  const std::string big = path("big.key");
  // 65,538 bytes is one more than the 65,537 that the reader accepts. The last test of the suite
  // uses exactly 65,537, so the two pin the limit from both sides.
  write_file(big, std::string(65'538, 'k'));
  const std::string no_vault = "error [VaultUninitialised]: no vault at " + missing + " \u2014 run `tarnwell init` first";
  // The table shows the order of the checks: names first, then reading the key file, then opening
  // the vault. small.key is readable but holds no key, and `nonsense` is no valid reference; both
  // still end in the missing-vault report, so contents and references are judged later.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"import", "--file", small, "--label", "x", "--purpose", "signing"},
       "error [PurposeMismatch]: unknown key purpose 'signing' (try: message_signing, policy_signing, key_agreement, "
       "envelope_encryption, \u2026)"},
      {{"import", "--file", small, "--label", "x", "--purpose", "file_signing", "--export-policy", "exportable"},
       "error [ExportForbidden]: unknown export policy 'exportable' (non_exportable, encrypted_only, \u2026)"},
      {{"import", "--file", path("absent.key"), "--label", "x", "--purpose", "file_signing"},
       "error [StorageFailure]: file I/O: No such file or directory"},
      {{"import", "--file", big, "--label", "x", "--purpose", "file_signing", "--package"},
       "error [PayloadTooLarge]: " + big + " exceeds the 65537 byte limit for this operation"},
      {{"import", "--file", small, "--label", "x", "--purpose", "file_signing", "--package"}, no_vault},
      {{"export-public", "--key", "nonsense"}, no_vault},
      {{"export-private", "--key", "nonsense", "--out", path("never.json")}, no_vault},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"keys"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Two passphrase lines are supplied, so a command that reads two of them cannot fail for lack
    // of input.
    const Result r = tarnwell(missing, args, k_passphrase_line + k_passphrase_line);
    EXPECT_EQ(r.status, 1) << c.first_line;
    EXPECT_EQ(first_line(r.err), c.first_line);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(KeysTransfer, ExportPublicPrintsTheTextWithOneLineFeedAndAsksNothing) {
  // Without --passphrase-stdin and without a terminal, any prompt would fail the command.
  const Result b64 = run({"--vault", source().path(), "keys", "export-public", "--key", s_identity});
  ASSERT_EQ(b64.status, 0) << b64.err;
  // 16 fixed characters, 43 free ones and one pad make 60, the length of 44 bytes in base64.
  EXPECT_TRUE(std::regex_match(b64.out, std::regex("MCowBQYDK2VwAyEA[A-Za-z0-9+/]{43}=\n"))) << b64.out;
  EXPECT_TRUE(b64.err.empty());

  const Result pem = run({"--vault", source().path(), "keys", "export-public", "--key", s_identity, "--pem"});
  ASSERT_EQ(pem.status, 0) << pem.err;
  // The 60 characters fit on one PEM line of 64, so the body equals the bare output. PEM text
  // already ends in a line feed and printing adds another, hence the two at the end.
  EXPECT_EQ(pem.out, "-----BEGIN PUBLIC KEY-----\n" + b64.out + "-----END PUBLIC KEY-----\n\n");

  const Result newest = source().run({"audit", "list", "--tail", "1"});
  // The export is recorded although nothing was unlocked, so writing this event must not depend on
  // the passphrase.
  EXPECT_NE(newest.out.find(R"(public_key_exported  {"format":"pem","key_id":")" + s_identity + "\"}"),
            std::string::npos)
      << newest.out;

  const Result bad_ref = run({"--vault", source().path(), "keys", "export-public", "--key", "KEY_1"});
  EXPECT_EQ(bad_ref.status, 1);
  EXPECT_EQ(first_line(bad_ref.err),
            "error [KeyNotFound]: key reference must be a key id (key_\u2026) or fingerprint (sha256:\u2026)");
}

TEST_F(KeysTransfer, ExportPublicOutReplacesTheFileWithTheTextUnchanged) {
  const std::string out = path("identity.pem");
  // The old content is far longer than the key, so a file that was overwritten but not cut short
  // would still end in x characters.
  write_file(out, std::string(4096, 'x'));
  const Result r = run({"--vault", source().path(), "keys", "export-public", "--key", s_identity, "--pem", "--out", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "public key written to " + out + "\n");
  const Result printed = run({"--vault", source().path(), "keys", "export-public", "--key", s_identity, "--pem"});
  // The file holds the text alone; the extra line feed belongs to printing.
  EXPECT_EQ(read_file(out) + "\n", printed.out);

  const std::string fresh = path("identity.b64");
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process, and the program started next inherits it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(run({"--vault", source().path(), "keys", "export-public", "--key", s_identity, "--out", fresh}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // A public key needs no special protection, so the usual creation mode applies: with a mask of
  // 022, 0666 becomes 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // The directory does not exist and must not be created; the message that the key was written
  // must not appear either.
  const Result unwritable =
      run({"--vault", source().path(), "keys", "export-public", "--key", s_identity, "--out", path("no/dir.pem")});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(first_line(unwritable.err), "error [StorageFailure]: file I/O: No such file or directory");
  EXPECT_TRUE(unwritable.out.empty());
}

TEST_F(KeysTransfer, NoExportIsWrittenOverTheVaultFile) {
  const std::string link = path("vault-link");
  // The link gives the vault a second name, so comparing path strings would not notice that both
  // lead to the same file.
  fs::create_symlink(source().path(), link);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"keys", "export-public", "--key", s_identity, "--out", source().path()}, source().path()},
      {{"keys", "export-private", "--key", s_portable.id, "--out", link}, link},
  };
  for (const auto& c : cases) {
    // Both passphrases are right and the portable key's policy allows export, so neither can be
    // the cause of the refusal.
    const Result r = source().run(c.args, k_both_passphrases);
    EXPECT_EQ(r.status, 1);
    // The path is reported as it was typed: the link is named, not the file it points to.
    EXPECT_EQ(r.err, "error [OperationCancelled]: the exported key would overwrite the vault file " + c.out +
                         " \u2014 choose another path with --out\n  \u2192 No changes were made.\n");
  }
  // The vault must still be usable after both attempts, which shows that it was not truncated
  // before the check.
  EXPECT_EQ(source().run({"status"}).status, 0);
}

TEST_F(KeysTransfer, ExportPrivateThenImportThePackageIntoAnotherVault) {
  const std::string package = path("portable.json");
  const Result exported = source().run({"keys", "export-private", "--key", s_portable.id, "--out", package},
                                   k_both_passphrases);
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "encrypted key package written to " + package +
                              "\nthis file is protected by the export passphrase alone \u2014 store both safely.\n");
  const auto doc = nlohmann::json::parse(read_file(package));
  EXPECT_EQ(doc.at("format"), "tarnwell-encrypted-key");
  // The fingerprint can be read from the package without the export passphrase, so a package can
  // be matched to its key before it is imported.
  EXPECT_EQ(doc.at("fingerprint"), s_portable.fingerprint);

  // Kept in a variable because it runs twice, with only the order of the passphrases changed; the
  // difference in result can then come from nothing else.
  const std::vector<std::string> import = {"keys",      "import",    "--file",  package, "--label",
                                           "moved key", "--purpose", "message_signing", "--package"};
  // The vault passphrase comes first: in the other order the unlock fails.
  const Result swapped = s_target->run(import, k_export_passphrase + "\n" + k_passphrase_line);
  EXPECT_EQ(swapped.status, 1);
  EXPECT_EQ(first_line(swapped.err), "error [InvalidPassphrase]: Check the passphrase and try again.");

  const Result imported = s_target->run(import, k_both_passphrases);
  ASSERT_EQ(imported.status, 0) << imported.err;
  // The imported key gets an id in the target vault that is not compared with the old one. The
  // fingerprint must be the same, since it is what identifies the key across vaults.
  EXPECT_TRUE(std::regex_match(imported.out, std::regex("imported: key_[0-9a-f]{32} \\(message_signing / ecdsa_p256\\)\n"
                                                        "  fingerprint: " +
                                                        s_portable.fingerprint + "\n")))
      << imported.out;
  // Three events are read because the import is not the newest: other events, such as the locking
  // of the vault, may follow it.
  const Result history = s_target->run({"audit", "list", "--tail", "3"});
  EXPECT_NE(history.out.find(R"(key_imported  {"algorithm":"ecdsa_p256","fingerprint":")" + s_portable.fingerprint),
            std::string::npos)
      << history.out;
}

TEST_F(KeysTransfer, ExportPrivateParsesTheReferenceOnlyAfterUnlocking) {
  const std::string out = path("never.json");
  const Result r = source().run({"keys", "export-private", "--key", "nonsense", "--out", out},
                            k_both_passphrases);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err),
            "error [KeyNotFound]: key reference must be a key id (key_\u2026) or fingerprint (sha256:\u2026)");
  // A refused export must not leave an empty or partial package behind.
  EXPECT_FALSE(fs::exists(out));
  const Result newest = source().run({"audit", "list", "--tail", "1"});
  // The newest event is the unlock, which proves that the passphrase was accepted before the
  // reference was parsed, and that no export was recorded after it.
  EXPECT_NE(newest.out.find("vault_unlocked"), std::string::npos) << newest.out;
}

// On a terminal each passphrase has its own prompt, in the documented order; both
// commands then fail in the core, after the last prompt.
TEST_F(KeysTransfer, PromptsOnTheTerminalInTheirOrder) {
  const std::string key_file = path("prompted.key");
  write_file(key_file, "not a key");
  // Both cases are built to fail, so the prompts can be tested without changing a key. The
  // identity key is refused by its policy, but only after the export passphrase has been asked
  // for.
  const struct {
    std::vector<std::string> args;
    std::string second_prompt;
    std::string error;
  } cases[] = {
      {{"keys", "import", "--file", key_file, "--label", "x", "--purpose", "file_signing", "--package"},
       "Package passphrase: ", "error [ImportInvalid]: not a supported key format"},
      {{"keys", "export-private", "--key", s_identity, "--out", path("identity.json")},
       "Export passphrase (protects the package): ",
       "error [ExportForbidden]: export policy 'non_exportable' forbids private export"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--vault", source().path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PtySession session(args);
    // Waits for the prompt before typing; input sent earlier could be echoed or thrown away when
    // the program changes the terminal settings.
    ASSERT_TRUE(session.wait_for("Vault passphrase: "));
    session.type(k_passphrase_line);
    ASSERT_TRUE(session.wait_for(c.second_prompt));
    session.type(k_export_passphrase + "\n");
    const Result r = session.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    // Equality shows that neither passphrase was echoed. Only the prompts and the line ends
    // appear, and the terminal turns each line feed into \r\n.
    EXPECT_EQ(session.terminal_output(), "Vault passphrase: \r\n" + c.second_prompt + "\r\n");
  }
}

TEST_F(KeysTransfer, AKeyFileOfOneByteOverTheCoreCapReachesTheCore) {
  const std::string file = path("at-limit.key");
  // 65,537 bytes just passes the file reader. The error is therefore ImportTooLarge from the core;
  // one byte more gives PayloadTooLarge from the reader, as the big.key case shows. If the
  // reader's limit were lowered to the core's, this error could no longer be reached from the
  // command line.
  write_file(file, std::string(65'537, 'k'));
  const Result r = s_target->run({"keys", "import", "--file", file, "--label", "x", "--purpose", "file_signing"},
                            k_passphrase_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error [ImportTooLarge]: The file exceeds the import size limit.\n"
                   "  \u2192 The file exceeds the import size limit.\n");
}

}  // namespace
}  // namespace tarnwell::e2e
