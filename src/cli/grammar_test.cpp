/*
 * Runs parse_command_line on hand-built argument lists and checks which side of its result comes
 * back: a Cli holding the right command, or a ParserExit with status 2. The first test reduces a
 * parsed command to one number and compares it with a number built from the expected argument
 * type. The second works through how --in, --out, --sig and --manifest combine, and the third
 * follows two numeric options into their fields. Nothing is dispatched, so no command is carried
 * out.
 */
#include "grammar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tarnwell::cli {
namespace {

// Every command the line can end in reaches its own alternative: a command declared
// without its route stops the program instead of running another command.
TEST(Grammar, EveryCommandReachesItsOwnArguments) {
  // Flattens the nested variants into one number: a plain index for a top-level command, 100 plus
  // the inner index under keys, 200 plus it under audit. The offsets keep the groups apart only
  // while each variant has fewer than 100 alternatives.
  const auto holds = [](const std::vector<std::string>& words) -> std::size_t {
    std::vector<const char*> argv{"tarnwell"};
    for (const std::string& w : words) {
      argv.push_back(w.c_str());
    }
    const auto parsed = parse_command_line(static_cast<int>(argv.size()), argv.data());
    const Cli* cli = std::get_if<Cli>(&parsed);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // must return one; the null check below then ends the call with a number that matches no row.
    EXPECT_NE(cli, nullptr);
    if (cli == nullptr) {
      return std::variant_npos;
    }
    if (const auto* keys = std::get_if<KeysCmd>(&cli->command)) {
      return 100 + keys->index();
    }
    if (const auto* audit = std::get_if<AuditCmd>(&cli->command)) {
      return 200 + audit->index();
    }
    return cli->command.index();
  };
  // The expected numbers come from the types through the same offsets as above, so reordering a
  // variant's alternatives does not break the table. If KeysRotateArgs stood at index 5, both
  // sides would give 105.
  const auto top = [](auto alternative) { return CliCommand(alternative).index(); };
  const auto keys = [](auto alternative) { return 100 + KeysCmd(alternative).index(); };
  const auto audit = [](auto alternative) { return 200 + AuditCmd(alternative).index(); };
  const std::string k = "key_0";
  const struct {
    std::vector<std::string> words;
    std::size_t expected;
  } cases[] = {
      {{"init"}, top(InitArgs{})},
      {{"status"}, top(StatusArgs{})},
      {{"unlock"}, top(UnlockArgs{})},
      {{"lock"}, top(LockArgs{})},
      {{"health"}, top(HealthArgs{})},
      {{"sign", "--key", k, "--context", "file", "--in", "x"}, top(SignArgs{})},
      {{"verify", "--context", "file", "--in", "x", "--sig", "y"}, top(VerifyArgs{})},
      {{"keys", "list"}, keys(KeysListArgs{})},
      {{"keys", "generate", "--label", "l", "--purpose", "file_signing"}, keys(KeysGenerateArgs{})},
      {{"keys", "import", "--file", "f", "--label", "l", "--purpose", "file_signing"}, keys(KeysImportArgs{})},
      {{"keys", "export-public", "--key", k}, keys(KeysExportPublicArgs{})},
      {{"keys", "export-private", "--key", k, "--out", "o"}, keys(KeysExportPrivateArgs{})},
      {{"keys", "rotate", "--key", k}, keys(KeysRotateArgs{})},
      {{"keys", "revoke", "--key", k, "--reason", "superseded"}, keys(KeysRevokeArgs{})},
      {{"keys", "destroy", "--key", k}, keys(KeysDestroyArgs{})},
      {{"audit", "verify"}, audit(AuditVerifyArgs{})},
      {{"audit", "list"}, audit(AuditListArgs{})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds(c.words), c.expected) << c.words.front() << " " << c.words.back();
  }
}

// How the repeated options of sign and verify go together is checked before anything runs:
// each of these is a usage error (exit status 2), each sound form a command.
TEST(Grammar, RepeatedFileOptionsMustPairUp) {
  // Takes the words by value so that the program name can be put in front. The pointers are
  // collected only after that insertion, which may move the strings.
  const auto parse = [](std::vector<std::string> words) {
    words.insert(words.begin(), "tarnwell");
    std::vector<const char*> argv;
    for (const std::string& w : words) {
      argv.push_back(w.c_str());
    }
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
  };
  const std::vector<std::string> sign = {"sign", "--key", "key_0", "--context", "file"};
  const std::vector<std::string> verify = {"verify", "--context", "file"};
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // As the rows have it, sign takes several --in alone, but an --out without --manifest goes with
  // a single --in. Verify wants as many --sig as --in: two of each pass, two against one fail.
  // With --manifest, verify takes exactly one --sig and no --in.
  const struct {
    std::vector<std::string> words;
    bool usage_error;
  } cases[] = {
      {with(sign, {"--in", "a", "--in", "b"}), false},
      {with(sign, {"--in", "a", "--out", "a.sig"}), false},
      {with(sign, {"--in", "a", "--in", "b", "--out", "x"}), true},
      {with(sign, {"--manifest", "SUMS", "--in", "a", "--in", "b", "--out", "x"}), false},
      {with(verify, {"--in", "a", "--sig", "a.sig", "--in", "b", "--sig", "b.sig"}), false},
      {with(verify, {"--in", "a", "--in", "b", "--sig", "a.sig"}), true},
      {with(verify, {"--in", "a"}), true},
      {with(verify, {"--sig", "a.sig"}), true},
      {with(verify, {"--manifest", "SUMS", "--sig", "s"}), false},
      {with(verify, {"--manifest", "SUMS", "--sig", "s", "--sig", "t"}), true},
      {with(verify, {"--manifest", "SUMS"}), true},
      {with(verify, {"--manifest", "SUMS", "--in", "a", "--sig", "s"}), true},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.words);
    const auto* exit = std::get_if<ParserExit>(&parsed);
    if (c.usage_error) {
      // Fatal, since the next line reads through the pointer.
      ASSERT_NE(exit, nullptr) << c.words.back();
      EXPECT_EQ(exit->status, 2);
    } else {
      EXPECT_TRUE(std::holds_alternative<Cli>(parsed)) << c.words.back();
    }
  }
}

// Also shows that a leading plus sign is accepted: "+7" arrives as 7. The literal counts 5 and 9
// passed below include the program name and must follow any change to the arrays.
TEST(Grammar, ParsedNumbersReachTheirArguments) {
  const char* list[] = {"tarnwell", "audit", "list", "--tail", "+7"};
  const auto parsed = parse_command_line(5, list);
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
  EXPECT_EQ(std::get<AuditListArgs>(std::get<AuditCmd>(std::get<Cli>(parsed).command)).tail, 7);
  const char* generate[] = {"tarnwell", "keys", "generate", "--label", "l", "--purpose", "file_signing",
                            "--expires-days", "30"};
  const auto made = parse_command_line(9, generate);
  ASSERT_TRUE(std::holds_alternative<Cli>(made));
  EXPECT_EQ(std::get<KeysGenerateArgs>(std::get<KeysCmd>(std::get<Cli>(made).command)).expires_days, 30);
}

}  // namespace
}  // namespace tarnwell::cli
