// Shell scripts for the tests of what ships beside the binary: the README's recipe, the
// manual page, the completions and the package.
#pragma once

#include <string>

#include "run.hpp"

namespace tarnwell::e2e {

// Runs `script` with bash in `cwd` (when not empty), standard input empty, environment
// changes as in RunOptions::env.
[[nodiscard]] Result run_bash(const std::string& script, const std::string& cwd = "", const EnvChanges& env = {});

// Whether `program` is found on PATH.
[[nodiscard]] bool have_program(const std::string& program);

// `text` as one single-quoted shell word.
[[nodiscard]] std::string shell_quote(const std::string& text);

}  // namespace tarnwell::e2e
