// What `tarnwell` answers without building its parser: the version or the help flag alone,
// with a text fixed when the program was built. The answer is given before the program's
// initialisers run (fixed_answer.cpp); `main` gives it too, should a C library call them
// without the command line.
#pragma once

#include <optional>
#include <string_view>

namespace tarnwell::cli {

enum class FixedAnswer { Version, Help };

inline std::optional<FixedAnswer> fixed_answer(int argc, char** argv) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) {
    return std::nullopt;
  }
  const std::string_view flag = argv[1];
  if (flag == "--version" || flag == "-V") {
    return FixedAnswer::Version;
  }
  if (flag == "--help" || flag == "-h") {
    return FixedAnswer::Help;
  }
  return std::nullopt;
}

// Writes the answer to standard output, unbuffered.
void write_fixed_answer(FixedAnswer answer);

}  // namespace tarnwell::cli
