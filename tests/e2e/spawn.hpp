// Runs the built tarnwell executable as a background child, for tests that start several
// at once or stop one mid-command: standard input comes from a file written beforehand and
// both outputs go to files, so no parent thread has to feed or drain pipes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "run.hpp"

namespace tarnwell::e2e {

struct SpawnOptions {
  std::string stdin_text;
  // Another program to run with `args` instead of TARNWELL_BIN (a test tool).
  std::string program;
  // A cap on the size of any file the child writes (RLIMIT_FSIZE), with SIGXFSZ ignored so
  // that an over-long write fails with EFBIG instead of killing the child.
  std::optional<rlim_t> file_size_limit;
};

class Child final {
 public:
  // Starts TARNWELL_BIN (or options.program) with `args`; `scratch` is a path prefix for the child's standard
  // input and output files (scratch + ".in", ".out", ".err"). TARNWELL_VAULT is removed
  // from its environment. Throws std::runtime_error when the child cannot be started.
  Child(const std::vector<std::string>& args, const std::string& scratch, const SpawnOptions& options = {});
  Child(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&&) = delete;
  ~Child();  // kills and reaps a child still running

  void kill(int signo) const;
  // Waits for the child and returns what it wrote; status is -1 when a signal ended it.
  Result wait();
  // The signal that ended the child, or 0 when it exited (valid after wait).
  [[nodiscard]] int signal() const { return m_signal; }

 private:
  pid_t m_pid = -1;
  std::string m_scratch;
  int m_signal = 0;
};

}  // namespace tarnwell::e2e
