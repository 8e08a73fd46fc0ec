// The manual page renders cleanly and documents every command, option and vocabulary name
// that the program knows, read from the program's own help and from its vocabulary.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "help_tree.hpp"
#include "files.hpp"
#include "shell.hpp"

namespace tarnwell::e2e {
namespace {

const std::string k_page = std::string(TARNWELL_SOURCE_DIR) + "/doc/tarnwell.1";

// The page's text without roff escapes for hyphens, fonts and zero-width breaks.
std::string plain(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  text = std::regex_replace(text, std::regex(R"(\\&)"), "");
  return std::regex_replace(text, std::regex(R"(")"), "");
}

// `.SH` sections and `.SS` subsections by heading, each with its plain text.
struct Page {
  std::map<std::string, std::string> sections;
  std::map<std::string, std::string> subsections;
};

Page read_page() {
  Page page;
  std::istringstream lines(plain(read_file(k_page)));
  std::string line;
  std::string* section = nullptr;
  std::string* subsection = nullptr;
  while (std::getline(lines, line)) {
    if (line.starts_with(".SH ")) {
      section = &page.sections[line.substr(4)];
      subsection = nullptr;
      continue;
    }
    if (line.starts_with(".SS ")) {
      subsection = &page.subsections[line.substr(4)];
    }
    if (section != nullptr) {
      *section += line + "\n";
    }
    if (subsection != nullptr) {
      *subsection += line + "\n";
    }
  }
  return page;
}

// Whether `word` stands in `text` on its own, not as part of a longer name.
bool mentions(const std::string& text, const std::string& word) {
  const std::regex escaped(R"([.^$|()\[\]{}*+?\\])");
  const std::string pattern = std::regex_replace(word, escaped, R"(\$&)");
  return std::regex_search(text, std::regex("(^|[^-A-Za-z0-9_])" + pattern + "($|[^-A-Za-z0-9_])"));
}

// The subsection whose heading names the command path; "apps, devices" names two.
const std::string* subsection_for(const Page& page, const std::string& path) {
  for (const auto& [heading, text] : page.subsections) {
    std::istringstream names(heading);
    std::string name;
    while (std::getline(names, name, ',')) {
      name.erase(0, name.find_first_not_of(' '));
      if (name == path) {
        return &text;
      }
    }
  }
  return nullptr;
}

Result generator(const std::string& mode) { return run_bash(shell_quote(TARNWELL_COMPLETION_GEN) + " " + mode); }

TEST(ManualPage, RendersWithoutWarnings) {
  bool checked = false;
  if (have_program("groff")) {
    const Result r = run_bash("groff -man -Tutf8 -ww -z " + shell_quote(k_page));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    checked = true;
  }
  if (have_program("mandoc")) {
    const Result r = run_bash("mandoc -T lint -W warning " + shell_quote(k_page));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    checked = true;
  }
  if (!checked) {
    GTEST_SKIP() << "neither groff nor mandoc is installed; the manual page was not rendered";
  }
}

TEST(ManualPage, DocumentsEveryCommandAndOptionOfTheGrammar) {
  Page page = read_page();
  const std::vector<HelpCommand> commands = walk_help();
  ASSERT_GT(commands.size(), 10U);
  for (const HelpCommand& command : commands) {
    if (!command.path.empty() && !command.subcommands.empty()) {
      // `keys` and `audit` only group their subcommands, each of which has its subsection.
      EXPECT_TRUE(mentions(page.sections["SYNOPSIS"], "tarnwell " + command.path)) << command.path;
      continue;
    }
    const std::string* text = command.path.empty() ? &page.sections["OPTIONS"] : subsection_for(page, command.path);
    ASSERT_NE(text, nullptr) << "no subsection for the command '" << command.path << "'";
    for (const std::string& option : command.options) {
      if (option == "-h" || option == "--help") {
        continue;  // every command has them; OPTIONS says so once
      }
      EXPECT_TRUE(mentions(*text, option)) << "'" << command.path << "' does not document " << option;
    }
  }
  EXPECT_TRUE(mentions(page.sections["OPTIONS"], "--help"));
}

// Every command says which passphrase lines it reads on standard input, even if none.
TEST(ManualPage, TellsThePassphraseLinesOfEveryCommand) {
  Page page = read_page();
  const std::string& lines = page.sections["PASSPHRASES"];
  ASSERT_FALSE(lines.empty());
  for (const HelpCommand& command : walk_help()) {
    if (!command.path.empty() && command.subcommands.empty()) {
      EXPECT_TRUE(mentions(lines, command.path)) << "PASSPHRASES does not name '" << command.path << "'";
    }
  }
  EXPECT_TRUE(mentions(page.sections["ENVIRONMENT"], "TARNWELL_VAULT"));
  for (const std::string_view file : {"VAULT -wal", "VAULT -shm", ".wellmark"}) {
    EXPECT_NE(page.sections["FILES"].find(file), std::string::npos) << file;
  }
}

TEST(ManualPage, NamesEveryPurposeContextAlgorithmPolicyAndReason) {
  Page page = read_page();
  std::string all;
  for (const auto& [heading, text] : page.sections) {
    all += text;
  }
  const Result values = generator("values");
  ASSERT_EQ(values.status, 0) << values.err;
  std::istringstream sets(values.out);
  std::string line;
  int set_count = 0;
  while (std::getline(sets, line)) {
    const std::vector<std::string> words = words_of(line);
    ++set_count;
    for (std::size_t i = 1; i < words.size(); ++i) {
      EXPECT_TRUE(mentions(all, words[i])) << words[0] << " " << words[i] << " is missing from the manual page";
    }
  }
  EXPECT_EQ(set_count, 5);

  // Each purpose reads "<kind>; contexts: a, b" right after its name, as the vocabulary has it.
  const Result purposes = generator("purposes");
  ASSERT_EQ(purposes.status, 0) << purposes.err;
  const std::string& section = page.sections["PURPOSES"];
  std::istringstream rows(purposes.out);
  while (std::getline(rows, line)) {
    const std::vector<std::string> words = words_of(line);
    std::string expected = words[1] + "; contexts: ";
    for (std::size_t i = 2; i < words.size(); ++i) {
      expected += (i > 2 ? ", " : "") + words[i];
    }
    if (words.size() == 2) {
      expected += "none";
    }
    EXPECT_NE(section.find(".B " + words[0] + "\n" + expected + "\n"), std::string::npos)
        << "PURPOSES should describe " << words[0] << " as: " << expected;
  }
}

}  // namespace
}  // namespace tarnwell::e2e
