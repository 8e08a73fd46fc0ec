#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace tarnwell::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The child's argv and environment, built before fork so the child only calls
// async-signal-safe functions between fork and exec.
class ExecImage final {
 public:
  explicit ExecImage(const std::vector<std::string>& args) : m_strings{TARNWELL_BIN} {
    m_strings.insert(m_strings.end(), args.begin(), args.end());
    const std::size_t argc = m_strings.size();
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("TARNWELL_VAULT=")) {
        m_strings.emplace_back(*e);
      }
    }
    for (std::size_t i = 0; i < m_strings.size(); ++i) {
      (i < argc ? m_argv : m_envp).push_back(m_strings[i].data());
    }
    m_argv.push_back(nullptr);
    m_envp.push_back(nullptr);
  }

  // In the child: the default signal setup a shell gives a foreground job, then exec.
  [[noreturn]] void exec() const {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
      ::signal(signo, SIG_DFL);
    }
    ::execve(m_argv[0], m_argv.data(), m_envp.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> m_strings;
  std::vector<char*> m_argv;
  std::vector<char*> m_envp;
};

void make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
}

// Appends what one readable descriptor has to `into`; false at its end. A pty master reports
// the end (every slave descriptor closed) as EIO.
bool take(int fd, short revents, std::string& into) {
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    return true;
  }
  std::array<char, 4096> buf{};
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  if (n <= 0) {
    return false;
  }
  into.append(buf.data(), static_cast<std::size_t>(n));
  return true;
}

// Takes what `fd` has; closes it and sets it to -1 at its end.
void take_or_close(int& fd, short revents, std::string& into) {
  if (fd >= 0 && !take(fd, revents, into)) {
    ::close(fd);
    fd = -1;
  }
}

int poll_timeout_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace

PtySession::PtySession(const std::vector<std::string>& args) {
  const ExecImage image(args);
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::array<char, 128> slave_name{};
  if (::ptsname_r(m_master, slave_name.data(), slave_name.size()) != 0 ||
      ::tcgetattr(m_master, &m_initial_modes) != 0) {
    throw std::runtime_error("pseudo-terminal unusable");
  }
  int out[2];
  int err[2];
  make_pipe(out);
  make_pipe(err);
  m_pid = ::fork();
  if (m_pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (m_pid == 0) {
    // A new session has no controlling terminal; TIOCSCTTY makes the slave it, and makes this
    // process group the terminal's foreground group, which receives Ctrl-C and Ctrl-Z.
    ::setsid();
    const int slave = ::open(slave_name.data(), O_RDWR);
    if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) {
      ::_exit(126);
    }
    ::dup2(slave, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (slave > 2) {
      ::close(slave);
    }
    image.exec();
  }
  ::close(out[1]);
  ::close(err[1]);
  m_out = out[0];
  m_err = err[0];
}

PtySession::~PtySession() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  for (const int fd : {m_master, m_out, m_err}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool PtySession::pump(Clock::time_point deadline) {
  // A negative descriptor is skipped by poll.
  std::array<pollfd, 3> fds{{{m_terminal_open ? m_master : -1, POLLIN, 0}, {m_out, POLLIN, 0}, {m_err, POLLIN, 0}}};
  if (!m_terminal_open && m_out < 0 && m_err < 0) {
    return false;
  }
  const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(deadline));
  if (ready < 0 && errno == EINTR) {
    return true;
  }
  if (ready <= 0) {
    return false;
  }
  if (m_terminal_open) {
    m_terminal_open = take(m_master, fds[0].revents, m_terminal);
  }
  take_or_close(m_out, fds[1].revents, m_out_text);
  take_or_close(m_err, fds[2].revents, m_err_text);
  return true;
}

bool PtySession::wait_for(std::string_view text, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const std::size_t at = m_terminal.find(text, m_matched_to); at != std::string::npos) {
      m_matched_to = at + text.size();
      return true;
    }
    if (!m_terminal_open || !pump(deadline)) {
      ADD_FAILURE() << "the terminal never showed \"" << text << "\"\n" << transcript();
      return false;
    }
  }
}

void PtySession::type(std::string_view keys) const {
  while (!keys.empty()) {
    const ssize_t n = ::write(m_master, keys.data(), keys.size());
    if (n <= 0) {
      ADD_FAILURE() << "could not type on the terminal";
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::send_signal(int signo) const { ::kill(m_pid, signo); }

Result PtySession::finish(std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The master is read too: a child blocked writing to a full terminal would never exit.
  while (pump(deadline)) {
  }
  Result result;
  int status = 0;
  if (m_out >= 0 || m_err >= 0) {
    ADD_FAILURE() << "the child did not finish within " << timeout.count() << " s\n" << transcript();
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
  } else {
    ::waitpid(m_pid, &status, 0);
    result.status = exit_status(status);
  }
  m_pid = -1;
  result.out = m_out_text;
  result.err = m_err_text;
  return result;
}

termios PtySession::modes() const {
  // On Linux the master answers for the slave, and still does once the child has closed it.
  termios now{};
  if (::tcgetattr(m_master, &now) != 0) {
    ADD_FAILURE() << "cannot read the terminal modes";
  }
  return now;
}

std::string PtySession::transcript() const {
  return "terminal: \"" + m_terminal + "\"\nstdout: \"" + m_out_text + "\"\nstderr: \"" + m_err_text + "\"";
}

Result run_without_terminal(const std::vector<std::string>& args) {
  const ExecImage image(args);
  int out[2];
  int err[2];
  make_pipe(out);
  make_pipe(err);
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::setsid();  // leaves whatever terminal the test itself runs under
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    image.exec();
  }
  ::close(out[1]);
  ::close(err[1]);
  Result result;
  int out_fd = out[0];
  int err_fd = err[0];
  const auto deadline = Clock::now() + k_pty_timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(deadline));
    if (ready == 0) {
      ADD_FAILURE() << "the child did not finish within " << k_pty_timeout.count() << " s";
      ::kill(pid, SIGKILL);
      break;
    }
    take_or_close(out_fd, fds[0].revents, result.out);
    take_or_close(err_fd, fds[1].revents, result.err);
  }
  for (const int fd : {out_fd, err_fd}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = exit_status(status);
  return result;
}

}  // namespace tarnwell::e2e
