// The whole command-line grammar: every command, option, value name, default and help
// text, and the pre-scan that lets later-phase commands swallow any words after them.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args.hpp"

namespace tarnwell::cli {

// The exit status of an invocation that ended inside the parser: 0 after help or version
// output (on standard output), 2 after a usage error (on standard error).
struct ParserExit {
  int status;
};

// Parses the process arguments into a Cli, or prints what the parser has to say and
// returns the exit status.
[[nodiscard]] std::variant<Cli, ParserExit> parse_command_line(int argc, const char* const* argv);

// What `tarnwell --version` prints, less the line feed.
inline constexpr std::string_view k_version_text = "tarnwell 0.1.0";

// What `tarnwell --help` prints: the help of the whole grammar, as the parser gives it.
[[nodiscard]] std::string top_level_help();

// One named option as the parser declares it.
struct OptionOutline {
  std::vector<std::string> names;  // every spelling, short ones first: "-h", "--help"
  std::string value_name;          // "<PURPOSE>"; empty for a flag
  bool required = false;
  std::string help;
};

// One command word and everything declared under it, in help order.
struct CommandOutline {
  std::string name;  // "tarnwell" for the program itself
  std::string help;
  std::vector<OptionOutline> options;
  std::vector<CommandOutline> subcommands;
};

// The grammar walked from the same declarations that parse the command line, so the
// manual page checks and shell completion cannot drift from what the program accepts.
// Positional arguments (the words after a later-phase command, `help`'s words) are left out.
[[nodiscard]] CommandOutline grammar_outline();

}  // namespace tarnwell::cli
