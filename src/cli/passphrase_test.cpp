/*
 * Tests the reader's standard input mode over pipes; the terminal prompt is not exercised. Some
 * tests write all input and close the pipe before reading, which checks that bytes read ahead
 * survive between calls. Others write from a second thread, so that the reader has to wait and
 * join several reads. The error tests check both the code and the message, and that a refused line
 * does not take the next one with it.
 */
#include "passphrase.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;

std::string text(const Passphrase& p) { return {p.begin(), p.end()}; }

// A pipe standing in for standard input; the write end is closed on demand (end of input).
class InputPipe {
 public:
  // A failed pipe() leaves both ends at -1, so close_input() then does nothing. ADD_FAILURE is
  // used because a constructor cannot hold ASSERT macros.
  InputPipe() {
    int fds[2];
    if (::pipe(fds) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    m_read = fds[0];
    m_write = fds[1];
  }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;
  ~InputPipe() {
    close_input();
    ::close(m_read);
  }
  void write(std::string_view bytes) const {
    // write(2) may accept only part of the bytes, so the rest is offered again until none is left.
    while (!bytes.empty()) {
      const ssize_t n = ::write(m_write, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (m_write >= 0) {
      ::close(m_write);
      // The destructor calls close_input() as well; -1 keeps the descriptor from being closed
      // twice.
      m_write = -1;
    }
  }
  [[nodiscard]] int read_end() const { return m_read; }

 private:
  int m_read = -1;
  int m_write = -1;
};

// Everything the input will ever hold, written before the first read: the reader gets it in
// one read(2) and must keep what follows each line for the next call.
std::vector<std::string> read_all_lines(std::string_view input, std::size_t calls) {
  // No one reads while this write runs, so the input has to fit in the pipe's buffer or the write
  // would block for good.
  InputPipe pipe;
  pipe.write(input);
  pipe.close_input();
  PassphraseReader reader = PassphraseReader::over_descriptor(pipe.read_end());
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < calls; ++i) {
    auto line = reader.read_passphrase(k_prompt_vault);
    if (!line.has_value()) {
      ADD_FAILURE() << "call " << i << ": " << line.error().message();
      return lines;
    }
    lines.push_back(text(*line));
  }
  return lines;
}

TEST(PassphraseStdin, LinesAreTakenOneByOneWithTheirLineBreaksRemoved) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::vector<std::string> lines;
  };
  // The expected lists run past the input, since each call after its end yields an empty
  // passphrase. In "only line breaks" three line feeds give three empty lines and the fourth entry
  // is the ended input.
  const Case cases[] = {
      {"plain lines", "first\nsecond\n", {"first", "second", ""}},
      {"CRLF and a CR run", "crlf\r\nmany\r\r\n", {"crlf", "many", ""}},
      {"only line breaks", "\r\n\n\r\r\n", {"", "", "", ""}},
      {"spaces kept", "  both ends  \r\n\tx\t\n", {"  both ends  ", "\tx\t", ""}},
      {"last line without LF", "one\nlast\r", {"one", "last", "", ""}},
      {"no input at all", "", {"", "", ""}},
      {"UTF-8 kept whole", "p\xC3\xA4ss \xF0\x9F\x94\x91\n", {"p\xC3\xA4ss \xF0\x9F\x94\x91", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all_lines(c.input, c.lines.size()), c.lines) << c.name;
  }
}

TEST(PassphraseStdin, NewPassphraseReadsOneLineWithoutConfirmation) {
  InputPipe pipe;
  pipe.write("new one\nnext line\n");
  pipe.close_input();
  PassphraseReader reader = PassphraseReader::over_descriptor(pipe.read_end());
  const auto created = reader.read_new_passphrase();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(text(*created), "new one");
  // Getting the second line here shows that the call before took exactly one.
  const auto next = reader.read_passphrase(k_prompt_vault);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(text(*next), "next line");
}

TEST(PassphraseStdin, ALineArrivingInPiecesIsJoined) {
  InputPipe pipe;
  PassphraseReader reader = PassphraseReader::over_descriptor(pipe.read_end());
  // The first line spans two writes, and the second of these also brings the start of the next
  // line. The write end stays open, so each call must return at its line feed without waiting for
  // the end of input. The pauses make separate reads likely, but the result does not depend on
  // them.
  std::thread writer([&] {
    pipe.write("half");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.write(" and half\nsecond");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.write(" line\n");
  });
  const auto first = reader.read_passphrase(k_prompt_vault);
  const auto second = reader.read_passphrase(k_prompt_vault);
  writer.join();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(text(*first), "half and half");
  EXPECT_EQ(text(*second), "second line");
}

TEST(PassphraseStdin, ALongLineIsReadWhole) {
  // 1,048,576 bytes take at least 16 reads of 65536. That is more than a pipe holds by default on
  // Linux, so the writer needs its own thread.
  std::string long_line(std::size_t{1} << 20, 'a');
  long_line[12345] = 'b';  // so that a dropped or repeated chunk cannot compare equal
  InputPipe pipe;
  PassphraseReader reader = PassphraseReader::over_descriptor(pipe.read_end());
  std::thread writer([&] {
    pipe.write(long_line + "\nafter\n");
    pipe.close_input();
  });
  const auto line = reader.read_passphrase(k_prompt_vault);
  const auto after = reader.read_passphrase(k_prompt_vault);
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would end
  // the process.
  writer.join();
  ASSERT_TRUE(line.has_value());
  // Compared inside EXPECT_TRUE so that a failure prints the size and not a megabyte of text.
  EXPECT_TRUE(text(*line) == long_line) << "read " << line->size() << " bytes";
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(text(*after), "after");
}

TEST(PassphraseStdin, InvalidUtf8IsRefusedWithoutLosingTheNextLine) {
  // In turn: a lead byte without its continuation, an overlong form, a surrogate, and a three-byte
  // sequence cut short.
  for (const std::string_view bad : {"caf\xE9\n", "\xC0\xAF\n", "\xED\xA0\x80\n", "cut \xE2\x82\n"}) {
    InputPipe pipe;
    pipe.write(bad);
    pipe.write("good\n");
    pipe.close_input();
    PassphraseReader reader = PassphraseReader::over_descriptor(pipe.read_end());
    const auto refused = reader.read_passphrase(k_prompt_vault);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), ErrorCode::OperationCancelled);
    EXPECT_EQ(refused.error().message(), "could not read passphrase from stdin");
    // The reader moves past a line before checking its encoding, so the next call starts at
    // "good".
    const auto next = reader.read_passphrase(k_prompt_vault);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(text(*next), "good");
  }
}

TEST(PassphraseStdin, AnUnreadableInputIsAnError) {
  // The write end cannot be read from: read(2) fails with EBADF.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // EBADF is neither EINTR nor EAGAIN, the two errors the reader retries, so the call returns at
  // once.
  PassphraseReader reader = PassphraseReader::over_descriptor(fds[1]);
  const auto line = reader.read_passphrase(k_prompt_vault);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().code(), ErrorCode::OperationCancelled);
  EXPECT_EQ(line.error().message(), "could not read passphrase from stdin");
}

}  // namespace
}  // namespace tarnwell::cli
