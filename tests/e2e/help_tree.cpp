/*
 * Builds a list of commands by running the program's help and reading its pages as text. walk
 * fetches one page, has parse_page turn it into a record, appends that and then calls itself for
 * the subcommands the page names, so a parent stands before its children. The output vector is the
 * only shared state, handed down by reference from walk_help. A page that exits with an error is
 * recorded as a test failure, but the walk goes on with the text it got.
 */
#include "help_tree.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "run.hpp"

namespace tarnwell::e2e {
namespace {

// One help page: "Options:" lists "  -h,--help  …" and "  --vault <VAULT> …", and
// "Subcommands:" lists "  init  …"; a line that starts deeper continues the one above.
HelpCommand parse_page(const std::string& path, const std::string& page) {
  HelpCommand command{.path = path, .options = {}, .subcommands = {}};
  std::istringstream lines(page);
  std::string line;
  std::string section;
  while (std::getline(lines, line)) {
    // A heading starts in the first column and ends in a colon. Other headings change the section
    // too, so their entries are dropped and not credited to the section before.
    if (!line.empty() && line.back() == ':' && line.front() != ' ') {
      section = line;
      continue;
    }
    // Entries are indented by exactly two spaces. The length is tested first so that line[2]
    // exists.
    if (line.size() < 3 || !line.starts_with("  ") || line[2] == ' ') {
      continue;
    }
    // `  -h,--help  …` gives `-h,--help`, which the comma split below turns into two names. When
    // no space follows, the count is still huge and substr takes the rest of the line.
    const std::string first = line.substr(2, line.find(' ', 2) - 2);
    if (section == "Options:") {
      std::istringstream names(first);
      std::string name;
      while (std::getline(names, name, ',')) {
        command.options.push_back(name);
      }
    } else if (section == "Subcommands:") {
      command.subcommands.push_back(first);
    }
  }
  return command;
}

void walk(const std::string& path, std::vector<HelpCommand>& out) {
  std::vector<std::string> args = path.empty() ? std::vector<std::string>{"--help"} : words_of("help " + path);
  const Result r = run(args);
  EXPECT_EQ(r.status, 0) << "tarnwell " << path << ": " << r.err;
  out.push_back(parse_page(path, r.out));
  // Copied, because the recursive calls append to `out` and may move its elements, which would
  // leave a reference into it dangling.
  const std::vector<std::string> subcommands = out.back().subcommands;
  for (const std::string& sub : subcommands) {
    if (sub != "help") {
      walk(path.empty() ? sub : path + " " + sub, out);
    }
  }
}

}  // namespace

std::vector<HelpCommand> walk_help() {
  std::vector<HelpCommand> commands;
  walk("", commands);
  return commands;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  // Extraction skips whitespace of any length, so a run of spaces yields no empty words and blank
  // text gives an empty list.
  while (in >> word) {
    words.push_back(word);
  }
  return words;
}

}  // namespace tarnwell::e2e
