/*
 * Starts a program as a child process with chosen streams, environment, limits and user, then
 * signals and reaps it. The parent builds the argument and environment arrays and the pipes before
 * it forks; the child continues in become_child, which ends in execve or _exit. The parent moves
 * its own pipe ends into the object, and the child's ends close with the locals, so a reader sees
 * end of file once the child's side is gone. m_pid is positive only while a child is left to reap,
 * and kill, wait and the destructor test it before acting.
 */
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace tarnwell::e2e {
namespace {

// The child's argv and environment as the strings they point into.
class ExecImage final {
 public:
  explicit ExecImage(const Launch& launch) {
    m_strings.push_back(launch.program);
    m_strings.insert(m_strings.end(), launch.args.begin(), launch.args.end());
    const std::size_t argc = m_strings.size();
    // An inherited entry whose name the launch mentions is dropped whether it is to be set or
    // removed, so the old value cannot survive beside the new one. An entry without '=' counts as
    // a name in full.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string name(entry.substr(0, entry.find('=')));
      if (name != "TARNWELL_VAULT" && !launch.env.contains(name)) {
        m_strings.emplace_back(entry);
      }
    }
    for (const auto& [name, value] : launch.env) {
      if (value.has_value()) {
        m_strings.push_back(name + "=" + *value);
      }
    }
    // Pointers are taken only after the last string is in: growth of m_strings could move the
    // strings and leave earlier pointers dangling. With one argument argc is 2, so indices 0 and 1
    // go to argv and the rest to envp.
    for (std::size_t i = 0; i < m_strings.size(); ++i) {
      (i < argc ? m_argv : m_envp).push_back(m_strings[i].data());
    }
    m_argv.push_back(nullptr);
    m_envp.push_back(nullptr);
  }

  [[nodiscard]] char* const* argv() const { return m_argv.data(); }
  [[nodiscard]] char* const* envp() const { return m_envp.data(); }

 private:
  std::vector<std::string> m_strings;
  std::vector<char*> m_argv;
  std::vector<char*> m_envp;
};

constexpr int k_output_flags = O_WRONLY | O_CREAT | O_TRUNC;

// Both ends of a pipe when `stream` is piped, each closed on exec.
struct PipeEnds {
  Fd parent;
  Fd child;
};

PipeEnds make_pipe(const Stream& stream, bool child_reads) {
  if (stream.kind != Stream::Kind::Pipe) {
    return {};
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // pipe2 returns the read end in fds[0] and the write end in fds[1], so the child gets fds[0] for
  // its input and fds[1] for an output.
  return child_reads ? PipeEnds{Fd(fds[1]), Fd(fds[0])} : PipeEnds{Fd(fds[0]), Fd(fds[1])};
}

// In the child: a descriptor of `stream` numbered above the standard three, so that putting
// one stream in place never closes another; -1 when it cannot be had.
int source(const Stream& stream, const Fd& piped, int file_flags) {
  int fd = piped.get();
  switch (stream.kind) {
    case Stream::Kind::Pipe:
      break;
    case Stream::Kind::File:
      fd = ::open(stream.path.c_str(), file_flags | O_CLOEXEC, 0600);
      break;
    case Stream::Kind::Terminal:
      // The first terminal a session leader opens without O_NOCTTY becomes its controlling one;
      // TIOCSCTTY insists, and makes this process group the terminal's foreground group.
      fd = ::open(stream.path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) != 0) {
        return -1;
      }
      break;
  }
  // The copy made here closes at exec, while dup2 later clears that flag on 0, 1 and 2, so the
  // standard streams stay open.
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Order matters here. Taking a controlling terminal needs a session leader, so setsid comes first.
// Stream paths are opened before the change of user and directory, so relative ones resolve
// against the test's directory; a relative program path resolves against launch.cwd.
[[noreturn]] void become_child(const Launch& launch, const ExecImage& image, const PipeEnds& in,
                               const PipeEnds& out, const PipeEnds& err) {
  ::setsid();
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // SIGPIPE too: the test process ignores it, and an ignored signal stays ignored across exec.
  for (const int signo : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE, SIGXFSZ}) {
    ::signal(signo, SIG_DFL);
  }
  const int sources[3] = {source(launch.in, in.child, O_RDONLY), source(launch.out, out.child, k_output_flags),
                          source(launch.err, err.child, k_output_flags)};
  for (int target = 0; target < 3; ++target) {
    if (sources[target] < 0 || ::dup2(sources[target], target) != target) {
      ::_exit(k_child_setup_failed);
    }
  }
  for (const auto& [resource, cap] : launch.limits) {
    // This must follow the loop that restores default dispositions, which would otherwise undo it.
    if (resource == RLIMIT_FSIZE) {
      ::signal(SIGXFSZ, SIG_IGN);
    }
    const rlimit limit{cap, cap};
    if (::setrlimit(resource, &limit) != 0) {
      ::_exit(k_child_setup_failed);
    }
  }
  if (launch.user.has_value()) {
    const uid_t id = *launch.user;
    // The user id changes last, because a process that has given up root may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
      ::_exit(k_child_setup_failed);
    }
  }
  if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) {
    ::_exit(k_child_setup_failed);
  }
  ::execve(image.argv()[0], image.argv(), image.envp());
  ::_exit(k_child_exec_failed);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

void Fd::close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

Process::Process(const Launch& launch) {
  const ExecImage image(launch);
  PipeEnds in = make_pipe(launch.in, true);
  PipeEnds out = make_pipe(launch.out, false);
  PipeEnds err = make_pipe(launch.err, false);
  m_pid = ::fork();
  if (m_pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (m_pid == 0) {
    become_child(launch, image, in, out, err);
  }
  m_in = std::move(in.parent);
  m_out = std::move(out.parent);
  m_err = std::move(err.parent);
}

// The source is left with pid -1, so its destructor does not kill the child that now belongs to
// the new object.
Process::Process(Process&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_in(std::move(other.m_in)),
      m_out(std::move(other.m_out)),
      m_err(std::move(other.m_err)) {}

Process::~Process() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
}

// The guard matters beyond a missing child: kill with -1 would signal every process the test may
// signal.
void Process::kill(int signo) const {
  if (m_pid > 0) {
    ::kill(m_pid, signo);
  }
}

Exit Process::wait() {
  Exit exit;
  // A second call, or one on a moved-from object, returns status -1 and signal 0 at once.
  if (m_pid <= 0) {
    return exit;
  }
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may be given to another process, so it is forgotten here.
  m_pid = -1;
  if (WIFEXITED(status)) {
    exit.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

}  // namespace tarnwell::e2e
