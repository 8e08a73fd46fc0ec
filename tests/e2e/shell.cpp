/*
 * Turns script text into a run() of /bin/bash, and quotes names so that they reach that shell as
 * single words.
 */
#include "shell.hpp"

namespace tarnwell::e2e {

Result run_bash(const std::string& script, const std::string& cwd, const EnvChanges& env) {
  return run({"-c", script}, RunOptions{.stdin_text = {}, .env = env, .cwd = cwd, .program = "/bin/bash", .user = {}});
}

bool have_program(const std::string& program) { return run_bash("command -v " + shell_quote(program)).status == 0; }

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char ch : text) {
    // A quote closes the word, adds \' and reopens it: it's becomes 'it'\''s'.
    out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  }
  return out + "'";
}

}  // namespace tarnwell::e2e
