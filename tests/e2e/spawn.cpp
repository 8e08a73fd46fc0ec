#include "spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarnwell::e2e {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const std::string& scratch, const SpawnOptions& options)
    : m_scratch(scratch) {
  const std::string in_path = scratch + ".in";
  const std::string out_path = scratch + ".out";
  const std::string err_path = scratch + ".err";
  std::ofstream(in_path, std::ios::binary) << options.stdin_text;

  // Everything the child needs is prepared here: after fork only async-signal-safe calls.
  std::string bin = options.program.empty() ? std::string(TARNWELL_BIN) : options.program;
  std::vector<std::string> words = args;
  std::vector<char*> argv{bin.data()};
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TARNWELL_VAULT=", 15) != 0) {
      envp.push_back(*e);
    }
  }
  envp.push_back(nullptr);

  m_pid = ::fork();
  if (m_pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (m_pid == 0) {
    ::setsid();  // no controlling terminal: a prompt fails at once instead of waiting
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    if (options.file_size_limit.has_value()) {
      ::signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ::_exit(127);
      }
    }
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

Child::Child(Child&& other) noexcept
    : m_pid(other.m_pid), m_scratch(std::move(other.m_scratch)), m_signal(other.m_signal) {
  other.m_pid = -1;
}

Child::~Child() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

void Child::kill(int signo) const {
  if (m_pid > 0) {
    ::kill(m_pid, signo);
  }
}

Result Child::wait() {
  Result result;
  int status = 0;
  if (m_pid > 0) {
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  result.out = slurp(m_scratch + ".out");
  result.err = slurp(m_scratch + ".err");
  return result;
}

}  // namespace tarnwell::e2e
