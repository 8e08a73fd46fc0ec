// Runs a program (the built tarnwell unless told otherwise) to its end, feeding its standard
// input and capturing what it says.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "process.hpp"

namespace tarnwell::e2e {

struct Result {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_text;
  EnvChanges env;  // TARNWELL_VAULT is removed unless set here
  std::string cwd;
  std::string program = TARNWELL_BIN;
  std::optional<uid_t> user;  // run as this user (and group) id; the test must be root
};

// Runs `program` with `args` and no controlling terminal, so a command that would prompt
// fails at once instead of waiting on the terminal of whoever runs the tests. A child that
// stops reading its standard input early simply gets no more of it.
[[nodiscard]] Result run(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace tarnwell::e2e
