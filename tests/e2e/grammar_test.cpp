// The command-line spine as a user meets it: parsing, exit statuses, the error report,
// and the commands that need no vault.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// The whole of standard error when no path is given by option or variable. Tests compare it with
// EXPECT_EQ, so the hint line and the final line feed are part of the contract, for status and for
// init alike.
const std::string k_no_path_report =
    "error [VaultUninitialised]: no vault path: pass --vault <path> or set $TARNWELL_VAULT\n"
    "  \u2192 Create a vault first with `tarnwell init`.\n";

// The path is put into the text exactly as the caller typed it. Tests pass relative names such as
// missing.db and expect them back unchanged, so a report that printed an absolute path would fail.
std::string no_vault_at(const std::string& path) {
  return "error [VaultUninitialised]: no vault at " + path + " \u2014 run `tarnwell init` first\n"
         "  \u2192 Create a vault first with `tarnwell init`.\n";
}

TEST(Entry, NoArgumentsIsAUsageErrorShowingTheHelp) {
  const Result r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  // The help arrives on standard error here because nobody asked for it; a script that captures
  // standard output gets nothing.
  EXPECT_NE(r.err.find("User-owned cryptographic key management for the Sablemoor ecosystem"), std::string::npos);
  EXPECT_NE(r.err.find("Application registry (Phase 3)"), std::string::npos);
}

TEST(Entry, VersionAndHelpGoToStandardOutput) {
  for (const char* flag : {"--version", "-V"}) {
    const Result r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tarnwell 0.1.0\n");
  }
  // Help may be asked for by flag or by word, before or inside a command path. `keys generate -h`
  // lacks the required --label, which on its own exits with 2, so the request for help has to win
  // over the check for missing options.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"keys", "generate", "-h"}, {"help", "keys", "generate"}, {"keys", "help", "generate"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_FALSE(r.out.empty());
  }
  // The help flag alone prints a text the build wrote down; with anything beside it the
  // parser is built and prints its own. They are one text.
  const Result asked = run({"--vault", "unused.db", "--help"});
  // An assertion, because the comparisons below take this page as their reference.
  ASSERT_EQ(asked.status, 0);
  EXPECT_NE(asked.out.find("Subcommands:"), std::string::npos) << asked.out;
  EXPECT_EQ(run({"--help"}).out, asked.out);
  EXPECT_EQ(run({"-h"}).out, asked.out);
  const Result gen = run({"keys", "generate", "--help"});
  EXPECT_NE(gen.out.find("--label <LABEL>"), std::string::npos) << gen.out;
  EXPECT_NE(gen.out.find("Algorithm override (ed25519, ecdsa_p256, x25519, ecdh_p256)"), std::string::npos);
  const Result sign = run({"sign", "--help"});
  EXPECT_NE(sign.out.find("Typed signing context (message, file, policy, \u2026)"), std::string::npos);
  const Result list = run({"audit", "list", "--help"});
  EXPECT_NE(list.out.find("20"), std::string::npos) << list.out;
}

// A command that exits without reading its standard input leaves the rest unread; the run
// still ends with what the command said, whatever was left to write to it.
TEST(Entry, InputLeftUnreadNeitherBlocksNorBreaksTheRun) {
  // 1 << 20 is 1,048,576 bytes, far more than a pipe usually buffers, so the input cannot be
  // parked there whole while the program prints its version and exits.
  const Result r = run({"--version"}, RunOptions{.stdin_text = std::string(std::size_t{1} << 20, 'x')});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "tarnwell 0.1.0\n");
}

TEST(Entry, UsageErrorsExitTwoWithNothingOnStandardOutput) {
  // Each entry breaks the grammar once, so a failure points at one rule. No vault is named in
  // these runs, and the status is still 2 and not the 1 of a missing vault: parsing is finished
  // before a path is looked for. The large count is about 1.0e20, above the unsigned 64-bit
  // maximum of about 1.8e19. The purpose `x` next to the bad label is an unknown name, but names
  // are judged only after parsing.
  const std::vector<std::vector<std::string>> cases = {
      {"keys"},                                                     // subcommand required
      {"audit"},
      {"keys", "generate", "--purpose", "message_signing"},          // --label missing
      {"verify", "--context", "file", "--in", "x"},                 // --sig missing
      {"audit", "list", "--tail", "ten"},                           // not a number
      {"audit", "list", "--tail", "0x10"},
      {"audit", "list", "--tail", "99999999999999999999"},          // beyond 64 bits
      {"frobnicate"},                                               // unknown command
      {"status", "--bogus"},                                        // unknown option
      {"keys", "rotate", "--key", "a", "--key", "b"},               // repeated single-value option
      {"keys", "generate", "--label", "\xff", "--purpose", "x"},    // text not UTF-8
      {"help", "nope"},
  };
  for (const auto& args : cases) {
    const Result r = run(args);
    // The argument list is printed with a failure, since the loop would otherwise not tell which
    // case broke.
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty()) << ::testing::PrintToString(args);
    EXPECT_FALSE(r.err.empty()) << ::testing::PrintToString(args);
  }
  const Result keys = run({"keys"});
  EXPECT_NE(keys.err.find("export-private"), std::string::npos) << "the help of keys is shown";
}

TEST(Entry, MissingVaultPathIsReportedInTwoLines) {
  // The expected text holds only while the child sees no TARNWELL_VAULT; with one set, the report
  // would name that path instead.
  const Result r = run({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, k_no_path_report);
  EXPECT_TRUE(r.out.empty());
}

TEST(Entry, MissingVaultFileIsReportedAndNotCreated) {
  const TempDir dir;
  // The relative name is resolved in the temporary directory, so a file created by mistake would
  // land where the last check looks for it.
  const Result r = run({"status", "--vault", "missing.db"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, no_vault_at("missing.db"));
  // Catches a storage layer that creates the file when it opens a path that does not exist.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Entry, VaultOptionWinsOverTheEnvironmentAndWorksAfterCommandWords) {
  const TempDir dir;
  // Neither database exists in the temporary directory. Each run therefore fails with a report
  // that names the path it chose, which is how the test sees whether the option or the variable
  // won.
  const RunOptions env{.env = {{"TARNWELL_VAULT", "from-env.db"}}, .cwd = dir.path()};
  EXPECT_EQ(run({"keys", "list"}, env).err, no_vault_at("from-env.db"));
  EXPECT_EQ(run({"keys", "list", "--vault", "from-cli.db"}, env).err, no_vault_at("from-cli.db"));
  EXPECT_EQ(run({"--vault", "from-cli.db", "keys", "list"}, env).err, no_vault_at("from-cli.db"));
  EXPECT_EQ(run({"keys", "--vault=from-cli.db", "list"}, env).err, no_vault_at("from-cli.db"));
  // Negative and zero counts reach the handler; the parser does not judge them.
  EXPECT_EQ(run({"audit", "list", "--tail", "-5"}, env).err, no_vault_at("from-env.db"));
  // verify parses without --key and --pub-file: its handler runs and reads the payload
  // file, which it does before it opens any vault.
  EXPECT_EQ(run({"verify", "--context", "file", "--in", "x", "--sig", "y"}, env).err,
            "error [StorageFailure]: file I/O: No such file or directory\n  \u2192 Check disk state and retry.\n");
}

TEST(Lock, ExplainsTheOneShotModelWithoutAnyVault) {
  const std::string expected =
      "nothing to lock: the CLI is one-shot \u2014 secrets are zeroized when each command exits.\n"
      "a persistent unlocked session (and a real `lock`) arrives with the agent (Phase 3).\n";
  // The second run names a vault that does not exist and must give the same answer, so the option
  // is accepted but nothing is opened.
  for (const auto& args : std::vector<std::vector<std::string>>{{"lock"}, {"lock", "--vault", "/no/such/vault.db"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(r.err.empty());
  }
}

TEST(LaterPhases, FailClosedWithThreeLinesWhateverFollows) {
  // What follows the command word must not be parsed: `--help --version` would otherwise end with
  // status 0, and `-x` with a usage error. A global option before the word still has to be stepped
  // over, as in `--vault v.db backup`, so the name is kept in a field of its own and not taken
  // from the first argument.
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string second_line;
  } cases[] = {
      {{"apps"}, "apps", "it belongs to Phase 3 (application registration, capability grants, consent prompts)"},
      {{"devices", "pair", "--force", "-x", "12"}, "devices", "it belongs to Phase 4 (device identity, pairing, revocation, encrypted sync)"},
      {{"--vault", "v.db", "backup", "--", "-1"}, "backup", "it belongs to Phase 7 (encrypted backup and transactional restore)"},
      {{"recovery", "--help", "--version"}, "recovery", "it belongs to Phase 7 (recovery packages and threshold recovery)"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    // Status 3 keeps a command that is not built yet apart from a failed command (1) and a usage
    // error (2), so scripts can tell them apart.
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "`tarnwell " + c.name + "` is not implemented in this build.\n" + c.second_line +
                         " and fails closed until that phase lands.\n"
                         "tracking: tarnwell/docs/development/traceability.md\n");
  }
}

TEST(Init, RefusesAnExistingPathAndLeavesItUntouched) {
  const TempDir dir;
  const std::string path = dir.path("existing.db");
  // An empty file is no vault, yet init must refuse it all the same: that the path exists is
  // enough. No passphrase is supplied either, so the refusal has to come before one is needed.
  write_file(path, "");
  const Result r = run({"init", "--vault", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error [VaultAlreadyInitialised]: Open the existing vault instead of re-initialising.\n"
            "  \u2192 Open the existing vault instead of re-initialising.\n");
  // The size is still zero, so the refused run wrote nothing into the file.
  EXPECT_EQ(fs::file_size(path), 0U);
  // Without a path init gives the same report as status; it does not pick a default location.
  EXPECT_EQ(run({"init"}).err, k_no_path_report);
}

}  // namespace
}  // namespace tarnwell::e2e
