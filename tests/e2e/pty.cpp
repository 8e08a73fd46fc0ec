/*
 * Drives a child on a pseudo-terminal and gathers its terminal, standard output and standard error
 * text in separate buffers. The constructor prepares the pty and starts the child on its slave
 * side; after that pump does all the reading. wait_for searches the terminal text between pumps,
 * and finish pumps until the channels close or time runs out, then reaps the child, so stream
 * output that arrived during a wait_for is still in the final result. A failed setup throws, while
 * later trouble is recorded as a test failure.
 */
#include "pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <tuple>

namespace tarnwell::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Appends what one readable descriptor has to `into`; false at its end. A pty master reports
// the end (every slave descriptor closed) as EIO.
bool take(int fd, short revents, std::string& into) {
  // The read blocks when there is nothing to take, so an idle channel is left alone rather than
  // stalling the others. A hang-up still leads to a read, because data may be waiting ahead of the
  // end.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    return true;
  }
  std::array<char, 4096> buf{};
  const ssize_t n = ::read(fd, buf.data(), buf.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  // Zero is the end of a pipe; a negative result here includes the EIO of a pty.
  if (n <= 0) {
    return false;
  }
  into.append(buf.data(), static_cast<std::size_t>(n));
  return true;
}

// Takes what `fd` has; closes it at its end.
void take_or_close(Fd& fd, short revents, std::string& into) {
  if (fd.open() && !take(fd.get(), revents, into)) {
    fd.close();
  }
}

int poll_timeout_ms(Clock::time_point deadline) {
  // Rounding up turns 0.4 ms left into 1, not 0, so the last fraction is still waited for. A
  // deadline already past gives 0, and poll then only looks.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& args)
    : m_master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  // The slave cannot be opened until the master has been granted and unlocked, and the child opens
  // it by name as soon as it starts.
  if (!m_master.open() || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  std::array<char, 128> slave_name{};
  // The modes are read before the child exists, so they are a baseline it cannot have touched.
  if (::ptsname_r(m_master.get(), slave_name.data(), slave_name.size()) != 0 ||
      ::tcgetattr(m_master.get(), &m_initial_modes) != 0) {
    throw std::runtime_error("pseudo-terminal unusable");
  }
  m_child.emplace(Launch{.program = TARNWELL_BIN,
                         .args = args,
                         .env = {},
                         .cwd = {},
                         .in = Stream::terminal(slave_name.data()),
                         .out = Stream::pipe(),
                         .err = Stream::pipe(),
                         .limits = {},
                         .user = {}});
}

bool PtySession::pump(Clock::time_point deadline) {
  Fd& out = m_child->out();
  Fd& err = m_child->err();
  if (!m_terminal_open && !out.open() && !err.open()) {
    return false;
  }
  // A negative descriptor is skipped by poll.
  std::array<pollfd, 3> fds{
      {{m_terminal_open ? m_master.get() : -1, POLLIN, 0}, {out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
  const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(deadline));
  // An interrupted wait counts as progress and the caller pumps again; the fixed deadline still
  // bounds the total time.
  if (ready < 0 && errno == EINTR) {
    return true;
  }
  if (ready <= 0) {
    return false;
  }
  if (m_terminal_open) {
    m_terminal_open = take(m_master.get(), fds[0].revents, m_terminal);
  }
  take_or_close(out, fds[1].revents, m_out_text);
  take_or_close(err, fds[2].revents, m_err_text);
  return true;
}

bool PtySession::wait_for(std::string_view text, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before pumping, since one read may bring several prompts. With "> a>
    // " in it, two waits for "> " match at 0 and at 3, because the second search starts at 2.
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
  // A write may accept only part of the keys, so the rest is sent in further rounds.
  while (!keys.empty()) {
    const ssize_t n = ::write(m_master.get(), keys.data(), keys.size());
    if (n <= 0) {
      ADD_FAILURE() << "could not type on the terminal";
      return;
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::send_signal(int signo) const { m_child->kill(signo); }

Result PtySession::finish(std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The master is read too: a child blocked writing to a full terminal would never exit.
  while (pump(deadline)) {
  }
  Result result;
  // pump returns false both at the end and at the deadline; a pipe still open means it was the
  // deadline.
  if (m_child->out().open() || m_child->err().open()) {
    ADD_FAILURE() << "the child did not finish within " << timeout.count() << " s\n" << transcript();
    m_child->kill(SIGKILL);
    std::ignore = m_child->wait();
  } else {
    result.status = m_child->wait().status;
  }
  result.out = m_out_text;
  result.err = m_err_text;
  return result;
}

termios PtySession::modes() const {
  // On Linux the master answers for the slave, and still does once the child has closed it.
  termios now{};
  if (::tcgetattr(m_master.get(), &now) != 0) {
    ADD_FAILURE() << "cannot read the terminal modes";
  }
  return now;
}

std::string PtySession::transcript() const {
  return "terminal: \"" + m_terminal + "\"\nstdout: \"" + m_out_text + "\"\nstderr: \"" + m_err_text + "\"";
}

}  // namespace tarnwell::e2e
