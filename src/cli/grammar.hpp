// The whole command-line grammar: every command, option, value name, default and help
// text, and the pre-scan that lets later-phase commands swallow any words after them.
#pragma once

#include <variant>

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

}  // namespace tarnwell::cli
