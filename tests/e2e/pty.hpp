// Runs the built tarnwell executable on a pseudo-terminal of its own, so a test can answer
// prompts that read /dev/tty, tell what went to the terminal from what went to the streams,
// and check the terminal modes left behind.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"
#include "run.hpp"

namespace tarnwell::e2e {

inline constexpr std::chrono::seconds k_pty_timeout{30};

class PtySession final {
 public:
  // Starts TARNWELL_BIN with `args` as the leader of a new session whose controlling terminal
  // and standard input are the pty; standard output and error are pipes. TARNWELL_VAULT is
  // removed from its environment. Throws std::runtime_error when the pty or child cannot be made.
  explicit PtySession(const std::vector<std::string>& args);
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession() = default;  // kills the child if it is still running

  // Reads the terminal until `text` appears after the end of the previous match. On timeout,
  // or when the child lets go of the terminal first, adds a test failure showing what was
  // seen and returns false.
  [[nodiscard]] bool wait_for(std::string_view text, std::chrono::seconds timeout = k_pty_timeout);
  // Writes `keys` to the terminal as if typed: "\n" is Enter, "\x03" Ctrl-C, "\x1a" Ctrl-Z.
  void type(std::string_view keys) const;
  void send_signal(int signo) const;
  // Reads everything until the child exits and reaps it; after `timeout` the child is killed,
  // a test failure added and the status is -1.
  [[nodiscard]] Result finish(std::chrono::seconds timeout = k_pty_timeout);

  // Everything the child wrote to the terminal so far (output post-processing turns "\n" into "\r\n").
  [[nodiscard]] const std::string& terminal_output() const { return m_terminal; }
  // The terminal's modes before the child started, and now (also after the child has exited).
  [[nodiscard]] const termios& initial_modes() const { return m_initial_modes; }
  [[nodiscard]] termios modes() const;

 private:
  // Waits up to `deadline` for output on any open channel and takes it in; false when every
  // channel is closed or the deadline has passed.
  bool pump(std::chrono::steady_clock::time_point deadline);
  [[nodiscard]] std::string transcript() const;

  Fd m_master;  // kept open to the end, so the modes can be read after the child exits
  bool m_terminal_open = true;
  std::optional<Process> m_child;
  termios m_initial_modes{};
  std::string m_terminal;
  std::size_t m_matched_to = 0;
  std::string m_out_text;
  std::string m_err_text;
};

}  // namespace tarnwell::e2e
