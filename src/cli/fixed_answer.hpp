// What `tarnwell` answers without building its parser: the version or the help flag alone,
// with a text fixed when the program was built (main.cpp). Start-up reads the same test to
// skip work that only a command needs (resident_code.cpp).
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

}  // namespace tarnwell::cli
