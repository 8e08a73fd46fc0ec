// The command grammar as the built program tells it in its help pages: every command path
// with its options and subcommands. The manual page and the completions are checked
// against this, so neither can drift from what the program accepts.
#pragma once

#include <string>
#include <vector>

namespace tarnwell::e2e {

struct HelpCommand {
  std::string path;                      // "" for the program, "keys generate", …
  std::vector<std::string> options;      // every spelling: "-h", "--help", "--label", …
  std::vector<std::string> subcommands;  // in help order, `help` included
};

// Walks `tarnwell --help` and `tarnwell help <path>` for every command below it, the
// parser's own `help` commands aside. Fails the calling test when a page cannot be read.
[[nodiscard]] std::vector<HelpCommand> walk_help();

// Words of `text` split at single spaces.
[[nodiscard]] std::vector<std::string> words_of(const std::string& text);

}  // namespace tarnwell::e2e
