// Runs a program (the built tarnwell unless told otherwise) as a background child, for tests
// that start several at once or stop one mid-command: standard input comes from a file
// written beforehand and both outputs go to files, so nothing has to feed or drain pipes.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

#include "process.hpp"
#include "run.hpp"

namespace tarnwell::e2e {

struct SpawnOptions {
  std::string stdin_text;
  std::string program = TARNWELL_BIN;
  // A cap on the size of any file the child writes (RLIMIT_FSIZE), with SIGXFSZ ignored so
  // that an over-long write fails with EFBIG instead of killing the child.
  std::optional<rlim_t> file_size_limit;
};

class Child final {
 public:
  // Starts `options.program` with `args` and no controlling terminal; `scratch` is a path
  // prefix for its standard input and output files (scratch + ".in", ".out", ".err").
  // TARNWELL_VAULT is removed from its environment. Throws std::runtime_error when the child
  // cannot be started.
  Child(const std::vector<std::string>& args, const std::string& scratch, const SpawnOptions& options = {});

  void kill(int signo) const { m_process.kill(signo); }
  // Waits for the child and returns what it wrote; status is -1 when a signal ended it.
  Result wait();
  // The signal that ended the child, or 0 when it exited (valid after wait).
  [[nodiscard]] int signal() const { return m_signal; }

 private:
  std::string m_scratch;
  Process m_process;
  int m_signal = 0;
};

}  // namespace tarnwell::e2e
