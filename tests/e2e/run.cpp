#include "run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace tarnwell::e2e {
namespace {

void set_env(const RunOptions& options) {
  ::unsetenv("TARNWELL_VAULT");
  for (const auto& [name, value] : options.env) {
    if (value.has_value()) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

// A child may exit before it has read all of its standard input (a command that fails
// early, or needs fewer lines than it was given). Writing to its pipe then raises SIGPIPE,
// which would kill the whole test binary; while this lives, the signal is ignored and the
// write fails with EPIPE instead. The old action comes back afterwards, so that children
// started elsewhere, which inherit an ignored signal across exec, keep the default one.
class SigpipeIgnored final {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &m_previous);
  }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;
  ~SigpipeIgnored() { ::sigaction(SIGPIPE, &m_previous, nullptr); }

 private:
  struct sigaction m_previous {};
};

}  // namespace

Result run(const std::vector<std::string>& args, const RunOptions& options) {
  int in[2];
  int out[2];
  int err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // A session of its own has no controlling terminal, so a command that would prompt
    // fails at once instead of waiting on the terminal of whoever runs the tests.
    ::setsid();
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      ::close(fd);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      ::_exit(127);
    }
    set_env(options);
    std::vector<char*> argv;
    std::string bin = TARNWELL_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feed standard input and drain both outputs together, so no pipe fills up and blocks.
  const SigpipeIgnored sigpipe_ignored;
  std::size_t written = 0;
  int in_fd = in[1];
  if (options.stdin_text.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  Result result;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const int n = ::poll(fds, in_fd >= 0 ? 3U : 2U, -1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    char buf[65536];
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (open && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) {
          open = false;
        } else {
          into.append(buf, static_cast<std::size_t>(got));
        }
      }
    };
    drain(0, out[0], result.out, out_open);
    drain(1, err[0], result.err, err_open);
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t w = ::write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
      if (w > 0) {
        written += static_cast<std::size_t>(w);
      }
      // EPIPE: the child has stopped reading, and the rest of its input has no reader; how
      // it ended shows in its status and outputs.
      const bool stopped = w < 0 && errno != EAGAIN && errno != EINTR;
      if (stopped || written == options.stdin_text.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) {
    ::close(in_fd);
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwell-e2e-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::path(const std::string& name) const { return name.empty() ? m_path : m_path + "/" + name; }

}  // namespace tarnwell::e2e
