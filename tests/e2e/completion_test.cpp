// The generated shell completions, run in a real bash: every command and option of the
// program's help is offered, the closed value sets are the vocabulary's and the program
// accepts each offered name, and key ids come from the vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_tree.hpp"
#include "shell.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

using WordSet = std::set<std::string>;

// Completes each command line (its last word is the one being typed; a line ending in a
// space completes an empty word) and returns the offered words per line. bash splits the
// words itself, "=" included, as it does at the prompt.
std::vector<WordSet> complete(const std::vector<std::string>& lines, const std::string& cwd = "") {
  std::string script = "source " + shell_quote(TARNWELL_BASH_COMPLETION) + R"( || exit 9
complete -p tarnwell | grep -qx 'complete -F _tarnwell tarnwell' || exit 8
try() {
  local line=$1
  COMP_LINE=$line COMP_POINT=${#line}
  # The same split as readline's: blanks separate words, "=" is a word of its own.
  read -r -a COMP_WORDS <<< "${line//=/ = }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tarnwell
  printf '%s ' "${COMPREPLY[@]}"
  printf '\n'
}
)";
  for (const std::string& line : lines) {
    script += "try " + shell_quote(line) + "\n";
  }
  // The built program stands in for the installed one that the completion calls by name.
  const std::string bin = TARNWELL_BIN;
  const std::string path = bin.substr(0, bin.rfind('/')) + ":" + std::getenv("PATH");
  const Result r = run_bash(script, cwd, {{"PATH", path}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<WordSet> offered;
  std::istringstream out(r.out);
  std::string row;
  while (std::getline(out, row)) {
    const std::vector<std::string> words = words_of(row);
    offered.emplace_back(words.begin(), words.end());
  }
  EXPECT_EQ(offered.size(), lines.size());
  offered.resize(lines.size());
  return offered;
}

// The vocabulary's value sets by value name, from the generator that links it.
std::map<std::string, std::vector<std::string>> value_sets() {
  const Result r = run_bash(shell_quote(TARNWELL_COMPLETION_GEN) + " values");
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<std::string>> sets;
  std::istringstream out(r.out);
  std::string line;
  while (std::getline(out, line)) {
    std::vector<std::string> words = words_of(line);
    sets[words[0]] = {words.begin() + 1, words.end()};
  }
  return sets;
}

TEST(BashCompletion, OffersEveryCommandAndOptionOfTheGrammar) {
  const std::vector<HelpCommand> commands = walk_help();
  WordSet global;
  for (const std::string& option : commands.front().options) {
    global.insert(option);
  }
  std::vector<std::string> lines;
  for (const HelpCommand& command : commands) {
    const std::string prefix = "tarnwell " + (command.path.empty() ? "" : command.path + " ");
    lines.push_back(prefix);
    lines.push_back(prefix + "-");
  }
  const std::vector<WordSet> offered = complete(lines);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const HelpCommand& command = commands[i];
    EXPECT_EQ(offered[2 * i], WordSet(command.subcommands.begin(), command.subcommands.end()))
        << "subcommands of '" << command.path << "'";
    WordSet expected = global;
    expected.insert(command.options.begin(), command.options.end());
    EXPECT_EQ(offered[2 * i + 1], expected) << "options of '" << command.path << "'";
  }
}

TEST(BashCompletion, OffersTheVocabularyAfterEachNamedOption) {
  auto sets = value_sets();
  ASSERT_EQ(sets.size(), 5U);
  const std::vector<std::string> commands = walk_help().front().subcommands;
  const auto all = [&](const std::string& name) { return WordSet(sets[name].begin(), sets[name].end()); };
  const auto starting = [&](const std::string& name, const std::string& prefix) {
    WordSet out;
    for (const std::string& w : sets[name]) {
      if (w.starts_with(prefix)) {
        out.insert(w);
      }
    }
    return out;
  };
  const std::vector<std::pair<std::string, WordSet>> cases{
      {"tarnwell keys generate --purpose ", all("<PURPOSE>")},
      {"tarnwell --vault v.db keys import --label x --purpose ", all("<PURPOSE>")},
      {"tarnwell keys generate --algorithm ", all("<ALGORITHM>")},
      {"tarnwell keys generate --algorithm=ec", starting("<ALGORITHM>", "ec")},
      {"tarnwell keys generate --export-policy=", all("<EXPORT_POLICY>")},
      {"tarnwell sign --context ", all("<CONTEXT>")},
      {"tarnwell verify --in a --context a", starting("<CONTEXT>", "a")},
      {"tarnwell keys revoke --reason ", all("<REASON>")},
      // Free text is left alone, and a value is not taken for a command word.
      {"tarnwell keys generate --label ", {}},
      {"tarnwell --vault keys ", WordSet(commands.begin(), commands.end())},
  };
  std::vector<std::string> lines;
  for (const auto& [line, expected] : cases) {
    lines.push_back(line);
  }
  const std::vector<WordSet> offered = complete(lines);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(offered[i], cases[i].second) << cases[i].first;
  }
}

// Each offered name gets past the program's own name check: only the missing vault stops it.
TEST(BashCompletion, OffersOnlyNamesTheProgramAccepts) {
  auto sets = value_sets();
  const TempDir dir;
  write_file(dir.path("payload"), "x");
  const std::string missing = dir.path("missing.vault");
  const std::vector<std::pair<std::string, std::vector<std::string>>> probes{
      {"<PURPOSE>", {"keys", "generate", "--label", "x", "--purpose"}},
      {"<ALGORITHM>", {"keys", "generate", "--label", "x", "--purpose", "message_signing", "--algorithm"}},
      {"<EXPORT_POLICY>", {"keys", "generate", "--label", "x", "--purpose", "message_signing", "--export-policy"}},
      {"<CONTEXT>", {"sign", "--key", "key_0", "--in", dir.path("payload"), "--context"}},
  };
  for (const auto& [value_name, args] : probes) {
    ASSERT_FALSE(sets[value_name].empty()) << value_name;
    for (const std::string& name : sets[value_name]) {
      std::vector<std::string> line = args;
      line.push_back(name);
      line.insert(line.end(), {"--vault", missing});
      const Result r = run(line);
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_NE(r.err.find("error [VaultUninitialised]: no vault at"), std::string::npos) << name << ": " << r.err;
    }
  }
  // Revocation reasons are checked after unlocking; the program's help lists them all.
  const Result help = run({"help", "keys"});
  const std::string listed = help.out.substr(help.out.find("(reason: ") + 9);
  std::string reasons = listed.substr(0, listed.find(')'));
  std::erase(reasons, ',');
  const std::vector<std::string> words = words_of(reasons);
  EXPECT_EQ(WordSet(words.begin(), words.end()), WordSet(sets["<REASON>"].begin(), sets["<REASON>"].end()));
}

TEST(BashCompletion, CompletesPathsAndTheKeyIdsOfTheVault) {
  const TestVault v("v.db");
  const std::string& vault = v.path();
  const std::string identity = line_after(v.init().out, "identity key: ");
  const std::string key = v.generate({.purpose = "message_signing", .label = "a"}).id;
  ASSERT_FALSE(key.empty());
  write_file(v.file("notes.txt"), "x");

  const std::vector<WordSet> offered = complete(
      {
          "tarnwell --vault " + vault + " keys export-public --key ",
          "tarnwell keys rotate --vault=" + vault + " --key key_",
          "tarnwell sign --key k --in no",
          "tarnwell verify --sig missing/",
      },
      v.dir());
  EXPECT_EQ(offered[0], (WordSet{identity, key}));
  EXPECT_EQ(offered[1], (WordSet{identity, key}));
  EXPECT_EQ(offered[2], WordSet{"notes.txt"});
  EXPECT_EQ(offered[3], WordSet{});
}

// zsh cannot complete without a terminal; what can be checked is that the script parses and
// that compinit registers it for the command.
TEST(ZshCompletion, LoadsAndRegistersForTheCommand) {
  if (!have_program("zsh")) {
    GTEST_SKIP() << "zsh is not installed; the zsh completion was not loaded";
  }
  const TempDir dir;
  ASSERT_EQ(run_bash("cp " + shell_quote(TARNWELL_ZSH_COMPLETION) + " " + shell_quote(dir.path())).status, 0);
  const Result r = run_bash("zsh -n " + shell_quote(TARNWELL_ZSH_COMPLETION) + " && zsh -f -c " +
                            shell_quote("fpath=(" + dir.path() +
                                        " $fpath); autoload -Uz compinit; compinit -u -D; print -r -- $_comps[tarnwell]"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_tarnwell\n") << r.err;
}

}  // namespace
}  // namespace tarnwell::e2e
