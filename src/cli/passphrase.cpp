#include "passphrase.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <tuple>
#include <utility>

#include "file_descriptor.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/contracts/utf8.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;

constexpr const char* k_terminal_path = "/dev/tty";
// Read sizes only: lines grow across reads, so no length is imposed here (a canonical-mode
// terminal keeps at most 4095 bytes of a line on Linux, and hands over one line per read).
constexpr std::size_t k_terminal_chunk = 4096;
constexpr std::size_t k_stdin_chunk = 65536;

// Caught while the prompt is up. All but SIGTSTP end the prompt with the terminal restored,
// where they would have killed the process with echo still off; SIGTSTP suspends it with the
// terminal restored and redraws it on resumption.
constexpr std::array<int, 5> k_prompt_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr std::size_t k_tstp_index = 4;
static_assert(k_prompt_signals[k_tstp_index] == SIGTSTP);

// The only state a signal handler may touch: set by note_signal, read by the prompt loop.
volatile std::sig_atomic_t g_cancel_requested = 0;
volatile std::sig_atomic_t g_suspend_requested = 0;

void note_signal(int signo) {
  if (signo == SIGTSTP) {
    g_suspend_requested = 1;
  } else {
    g_cancel_requested = 1;
  }
}

TarnwellError prompt_cancelled() {
  return TarnwellError::make(ErrorCode::OperationCancelled, "passphrase prompt cancelled");
}

TarnwellError stdin_unreadable() {
  return TarnwellError::make(ErrorCode::OperationCancelled, "could not read passphrase from stdin");
}

// The prompt's signals are caught for the life of the object and kept blocked except while
// waiting for input, so none can land between a check of the flags and the wait. Handlers
// run without SA_RESTART so that the wait returns. The previous dispositions and mask come
// back when the object goes.
class PromptSignals final {
 public:
  PromptSignals() {
    g_cancel_requested = 0;
    g_suspend_requested = 0;
    sigset_t caught;
    ::sigemptyset(&caught);
    for (const int signo : k_prompt_signals) {
      ::sigaddset(&caught, signo);
    }
    ::pthread_sigmask(SIG_BLOCK, &caught, &m_old_mask);
    m_wait_mask = m_old_mask;
    for (const int signo : k_prompt_signals) {
      ::sigdelset(&m_wait_mask, signo);
    }
    struct sigaction note {};
    note.sa_handler = note_signal;
    ::sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < k_prompt_signals.size(); ++i) {
      ::sigaction(k_prompt_signals[i], &note, &m_old_actions[i]);
    }
  }
  PromptSignals(const PromptSignals&) = delete;
  PromptSignals& operator=(const PromptSignals&) = delete;
  ~PromptSignals() {
    for (std::size_t i = 0; i < k_prompt_signals.size(); ++i) {
      ::sigaction(k_prompt_signals[i], &m_old_actions[i], nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
  }

  // Waits until `fd` is readable or a caught signal has been noted; false (errno EINTR for a
  // signal) when the wait ends without input.
  [[nodiscard]] bool wait_readable(int fd) const {
    pollfd want{.fd = fd, .events = POLLIN, .revents = 0};
    return ::ppoll(&want, 1, nullptr, &m_wait_mask) >= 0;
  }

  // Lets through any caught signal that arrived since the last wait, so that its flag is set.
  void take_pending() const {
    const timespec now{};
    std::ignore = ::ppoll(nullptr, 0, &now, &m_wait_mask);  // only the signal delivery matters
  }

  // Stops the process the way SIGTSTP would have without us, and takes the signal back on
  // resumption. The caller has put the terminal back first.
  void suspend() {
    struct sigaction ours {};
    ::sigaction(SIGTSTP, &m_old_actions[k_tstp_index], &ours);
    sigset_t tstp;
    ::sigemptyset(&tstp);
    ::sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);  // delivered here; returns after SIGCONT
    ::pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
  }

 private:
  sigset_t m_old_mask{};
  sigset_t m_wait_mask{};
  std::array<struct sigaction, k_prompt_signals.size()> m_old_actions{};
};

// The prompt on the terminal: echo off while it shows, then the saved modes back and the line
// feed that the unechoed Enter did not print, on every way out.
class HiddenPrompt final {
 public:
  HiddenPrompt(int fd, const termios& saved) : m_fd(fd), m_saved(saved) {}
  HiddenPrompt(const HiddenPrompt&) = delete;
  HiddenPrompt& operator=(const HiddenPrompt&) = delete;
  ~HiddenPrompt() { close(); }

  // Echo goes off before the prompt is written, so nothing typed in answer is ever shown.
  // The flush drops type-ahead, which the terminal had already echoed in clear.
  [[nodiscard]] bool show(std::string_view prompt) {
    termios hidden = m_saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    m_showing = true;
    return ::tcsetattr(m_fd, TCSAFLUSH, &hidden) == 0 && write_all(m_fd, prompt).has_value();
  }

  void close() {
    if (!m_showing) {
      return;
    }
    m_showing = false;
    std::ignore = ::tcsetattr(m_fd, TCSANOW, &m_saved);  // nothing better to do if the terminal refuses
    std::ignore = write_all(m_fd, "\n");
  }

 private:
  int m_fd;
  termios m_saved;
  bool m_showing = false;
};

enum class LineEnd : std::uint8_t { Complete, Suspended, Cancelled };

// Appends terminal input to `line` up to the line feed. End of input ends the line too (Ctrl-D
// typed twice after some text), but on an empty line it means the terminal has closed.
LineEnd read_hidden_line(int fd, const PromptSignals& signals, Passphrase& line) {
  for (;;) {
    if (g_cancel_requested != 0) {
      return LineEnd::Cancelled;
    }
    if (g_suspend_requested != 0) {
      return LineEnd::Suspended;
    }
    if (!signals.wait_readable(fd)) {
      if (errno == EINTR) {
        continue;
      }
      return LineEnd::Cancelled;
    }
    const std::size_t old_size = line.size();
    line.resize(old_size + k_terminal_chunk);
    const ssize_t n = ::read(fd, line.data() + old_size, k_terminal_chunk);
    line.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return LineEnd::Cancelled;
    }
    if (n == 0) {
      return line.empty() ? LineEnd::Cancelled : LineEnd::Complete;
    }
    const auto newline = std::find(line.begin() + static_cast<std::ptrdiff_t>(old_size), line.end(), '\n');
    if (newline != line.end()) {
      line.erase(newline, line.end());
      return LineEnd::Complete;
    }
  }
}

std::expected<Passphrase, TarnwellError> read_from_terminal(std::string_view prompt) {
  const FileDescriptor tty(::open(k_terminal_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios saved{};
  if (tty.get() < 0 || ::tcgetattr(tty.get(), &saved) != 0) {
    return std::unexpected(prompt_cancelled());
  }
  // Declared before the prompt, so the handlers outlive it: no caught signal finds echo off.
  PromptSignals signals;
  HiddenPrompt hidden(tty.get(), saved);
  Passphrase line;
  for (;;) {
    if (!hidden.show(prompt)) {
      return std::unexpected(prompt_cancelled());
    }
    const LineEnd end = read_hidden_line(tty.get(), signals, line);
    hidden.close();
    signals.take_pending();
    if (end == LineEnd::Cancelled || g_cancel_requested != 0) {
      return std::unexpected(prompt_cancelled());
    }
    if (g_suspend_requested != 0) {
      g_suspend_requested = 0;
      signals.suspend();
    }
    if (end == LineEnd::Complete) {
      return line;
    }
    // After a suspension the prompt starts over: the terminal dropped the unfinished line.
    line = Passphrase{};
  }
}

// A stdin line is valid UTF-8; every CR and LF at its end goes, nothing else is trimmed.
std::expected<Passphrase, TarnwellError> finish_stdin_line(Passphrase line) {
  if (!contracts::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()))) {
    return std::unexpected(stdin_unreadable());
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.pop_back();
  }
  return line;
}

}  // namespace

PassphraseReader::PassphraseReader(bool stdin_mode) : PassphraseReader(stdin_mode, STDIN_FILENO) {}

PassphraseReader::PassphraseReader(bool stdin_mode, int input_fd) : m_stdin_mode(stdin_mode), m_input_fd(input_fd) {}

PassphraseReader PassphraseReader::over_descriptor(int fd) { return PassphraseReader(true, fd); }

std::expected<Passphrase, TarnwellError> PassphraseReader::read_passphrase(std::string_view prompt) {
  if (m_stdin_mode) {
    return read_input_line();
  }
  return read_from_terminal(prompt);
}

std::expected<Passphrase, TarnwellError> PassphraseReader::read_new_passphrase() {
  TW_TRY_ASSIGN(Passphrase first, read_passphrase(k_prompt_new_vault));
  if (m_stdin_mode) {
    return first;
  }
  TW_TRY_ASSIGN(const Passphrase second, read_passphrase(k_prompt_confirm));
  if (first != second) {
    return std::unexpected(TarnwellError::make(ErrorCode::InvalidPassphrase, "passphrases do not match"));
  }
  return first;
}

std::expected<Passphrase, TarnwellError> PassphraseReader::read_input_line() {
  std::size_t scan_from = m_consumed;
  for (;;) {
    const auto unread = m_pending.begin() + static_cast<std::ptrdiff_t>(m_consumed);
    const auto newline = std::find(m_pending.begin() + static_cast<std::ptrdiff_t>(scan_from), m_pending.end(), '\n');
    if (newline != m_pending.end() || m_input_ended) {
      const auto line_end = newline == m_pending.end() ? newline : newline + 1;
      Passphrase line(unread, line_end);
      // The handed-out line must not linger in the read buffer until it is released.
      crypto::secure_zero(m_pending.data() + m_consumed, line.size());
      m_consumed += line.size();
      return finish_stdin_line(std::move(line));
    }
    // Only bytes already zeroed are dropped, so the move down copies no handed-out secret.
    m_pending.erase(m_pending.begin(), unread);
    m_consumed = 0;
    scan_from = m_pending.size();
    const std::size_t old_size = m_pending.size();
    m_pending.resize(old_size + k_stdin_chunk);
    const ssize_t n = ::read(m_input_fd, m_pending.data() + old_size, k_stdin_chunk);
    m_pending.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0 && errno == EAGAIN) {
      // Standard input was left non-blocking by whoever shares it: wait as a blocking read would.
      pollfd want{.fd = m_input_fd, .events = POLLIN, .revents = 0};
      std::ignore = ::poll(&want, 1, -1);  // a failure shows again in the next read
      continue;
    }
    if (n < 0 && errno != EINTR) {
      return std::unexpected(stdin_unreadable());
    }
    if (n == 0) {
      m_input_ended = true;
    }
  }
}

}  // namespace tarnwell::cli
