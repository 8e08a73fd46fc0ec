// Starts a child process for the end-to-end tests: the one place that forks. Everything the
// child needs is prepared before the fork, so between fork and exec it makes only
// async-signal-safe calls.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::e2e {

// A file descriptor owned by the test, closed by the destructor.
class Fd final {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool open() const { return m_fd >= 0; }
  void close();

 private:
  int m_fd = -1;
};

// Where one standard stream of the child goes.
struct Stream {
  enum class Kind {
    Pipe,      // a pipe whose other end the parent keeps
    File,      // a file opened by the child: read for standard input, created or truncated for output
    Terminal,  // standard input only: a terminal, made the child's controlling terminal
  };
  Kind kind = Kind::Pipe;
  std::string path;

  static Stream pipe() { return {}; }
  static Stream file(std::string path) { return {Kind::File, std::move(path)}; }
  static Stream terminal(std::string path) { return {Kind::Terminal, std::move(path)}; }
};

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct Launch {
  std::string program = TARNWELL_BIN;
  std::vector<std::string> args;  // after the program's own name
  // TARNWELL_VAULT is removed unless set here, so the caller's never leaks into a test.
  EnvChanges env;
  std::string cwd;  // the test's when empty
  Stream in;
  Stream out;
  Stream err;
  // setrlimit caps (soft and hard alike). A cap on RLIMIT_FSIZE also ignores SIGXFSZ, so a
  // write past it fails with EFBIG as on a full disk, instead of killing the child.
  std::vector<std::pair<int, rlim_t>> limits;
  std::optional<uid_t> user;  // run as this user id, with the group id of the same number
};

// The exit statuses of a child that could not set itself up as asked, or not exec.
inline constexpr int k_child_setup_failed = 126;
inline constexpr int k_child_exec_failed = 127;

// How a child ended: its exit status, or -1 and the signal that ended it.
struct Exit {
  int status = -1;
  int signal = 0;
};

class Process final {
 public:
  // Starts the child in a session of its own, so that it has no controlling terminal unless
  // `launch.in` gives it one, with the signal mask and dispositions a shell gives a foreground
  // job. Throws std::runtime_error when no pipe or process can be made.
  explicit Process(const Launch& launch);
  Process(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process& operator=(Process&&) = delete;
  ~Process();  // kills and reaps a child not waited for

  // The parent's ends of the piped streams; closed ones, and those not piped, are not open.
  [[nodiscard]] Fd& in() { return m_in; }
  [[nodiscard]] Fd& out() { return m_out; }
  [[nodiscard]] Fd& err() { return m_err; }
  [[nodiscard]] pid_t pid() const { return m_pid; }

  void kill(int signo) const;
  // Reaps the child, waiting for it to end.
  Exit wait();

 private:
  pid_t m_pid = -1;
  Fd m_in;
  Fd m_out;
  Fd m_err;
};

}  // namespace tarnwell::e2e
