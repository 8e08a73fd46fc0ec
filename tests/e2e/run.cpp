#include "run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

namespace tarnwell::e2e {
namespace {

// A child may exit before it has read all its input; writing on then must fail with EPIPE
// rather than end the whole test binary with SIGPIPE. Children get the default back.
void ignore_sigpipe() {
  static const bool ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  static_cast<void>(ignored);
}

// Appends what `fd` has to `into`; closes it at its end.
void take(Fd& fd, short revents, std::string& into) {
  if (!fd.open() || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
    return;
  }
  std::array<char, 65536> buf{};
  const ssize_t got = ::read(fd.get(), buf.data(), buf.size());
  if (got < 0 && errno == EINTR) {
    return;
  }
  if (got <= 0) {
    fd.close();
  } else {
    into.append(buf.data(), static_cast<std::size_t>(got));
  }
}

// Writes what it can of `rest` to `fd` and drops it from `rest`; closes `fd` once all is
// written, or once the child has stopped reading (EPIPE).
void give(Fd& fd, short revents, std::string_view& rest) {
  if (!fd.open() || (revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
    return;
  }
  const ssize_t put = ::write(fd.get(), rest.data(), rest.size());
  if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
    return;
  }
  if (put > 0) {
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  if (put < 0 || rest.empty()) {
    fd.close();
  }
}

}  // namespace

Result run(const std::vector<std::string>& args, const RunOptions& options) {
  ignore_sigpipe();
  Process child(Launch{.program = options.program,
                       .args = args,
                       .env = options.env,
                       .cwd = options.cwd,
                       .in = Stream::pipe(),
                       .out = Stream::pipe(),
                       .err = Stream::pipe(),
                       .limits = {},
                       .user = options.user});
  // Feed standard input and drain both outputs together, so no pipe fills up and blocks.
  std::string_view rest = options.stdin_text;
  if (rest.empty()) {
    child.in().close();
  } else {
    ::fcntl(child.in().get(), F_SETFL, O_NONBLOCK);
  }
  Result result;
  while (child.out().open() || child.err().open()) {
    std::array<pollfd, 3> fds{{{child.out().get(), POLLIN, 0},
                               {child.err().get(), POLLIN, 0},
                               {child.in().get(), POLLOUT, 0}}};  // poll skips a negative descriptor
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::runtime_error("poll failed");
    }
    take(child.out(), fds[0].revents, result.out);
    take(child.err(), fds[1].revents, result.err);
    give(child.in(), fds[2].revents, rest);
  }
  child.in().close();
  result.status = child.wait().status;
  return result;
}

}  // namespace tarnwell::e2e
