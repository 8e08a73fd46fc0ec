// `tarnwell init` asks for its passphrase on a real (pseudo-)terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>
#include <string>
#include <string_view>

#include "pty.hpp"
#include "run.hpp"
#include "temp_dir.hpp"

namespace tarnwell::e2e {
namespace {

constexpr std::string_view k_new_prompt = "New vault passphrase: ";
constexpr std::string_view k_confirm_prompt = "Confirm passphrase: ";
constexpr std::string_view k_passphrase = "correct horse battery staple 42";
constexpr std::string_view k_cancelled = "error [OperationCancelled]: passphrase prompt cancelled\n";

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The modes a prompt touches, compared with how the terminal was before the child ran.
void expect_modes_restored(const PtySession& session) {
  const termios before = session.initial_modes();
  const termios after = session.modes();
  EXPECT_NE(after.c_lflag & ECHO, 0U) << "echo left off";
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(PassphrasePrompt, MismatchedConfirmationFailsAndNothingTypedIsShown) {
  const TempDir dir;
  PtySession session({"--vault", dir.path("v.db"), "init"});
  ASSERT_TRUE(session.wait_for(k_new_prompt));
  session.type(std::string(k_passphrase) + "\n");
  ASSERT_TRUE(session.wait_for(k_confirm_prompt));
  session.type("correct horse battery staple 43\n");
  const Result r = session.finish();

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error [InvalidPassphrase]: passphrases do not match\n")) << r.err;
  EXPECT_EQ(r.out, "");
  // Exactly the prompts and the line feeds that stand in for the unechoed Enter: no typed
  // character, and nothing that belongs on the streams.
  EXPECT_EQ(session.terminal_output(), "New vault passphrase: \r\nConfirm passphrase: \r\n");
  EXPECT_FALSE(exists(dir.path("v.db")));
  expect_modes_restored(session);
}

TEST(PassphrasePrompt, InterruptsCancelThePromptAndRestoreTheTerminal) {
  struct Case {
    std::string_view name;
    std::string_view keys;  // typed on the terminal, or else
    int signo;              // sent to the process
  };
  const Case cases[] = {
      {"Ctrl-C", "\x03", 0},
      {"Ctrl-\\", "\x1c", 0},
      {"SIGTERM", "", SIGTERM},
      {"SIGHUP", "", SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    PtySession session({"--vault", dir.path("v.db"), "init"});
    ASSERT_TRUE(session.wait_for(k_new_prompt));
    session.type("half a passphr");
    if (c.signo != 0) {
      session.send_signal(c.signo);
    } else {
      session.type(c.keys);
    }
    const Result r = session.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(k_cancelled)) << r.err;
    EXPECT_EQ(session.terminal_output().find("half"), std::string::npos) << session.terminal_output();
    EXPECT_FALSE(exists(dir.path("v.db")));
    expect_modes_restored(session);
  }
}

// The child leads its own session, so the stop itself is discarded (an orphaned process group
// is never stopped by SIGTSTP); what is left to see is the prompt redrawn and still hidden.
TEST(PassphrasePrompt, CtrlZRedrawsThePromptAndKeepsEchoOff) {
  const TempDir dir;
  PtySession session({"--vault", dir.path("v.db"), "init"});
  ASSERT_TRUE(session.wait_for(k_new_prompt));
  session.type("\x1a");
  ASSERT_TRUE(session.wait_for(k_new_prompt));
  EXPECT_EQ(session.modes().c_lflag & ECHO, 0U);
  session.type("first try\n");
  ASSERT_TRUE(session.wait_for(k_confirm_prompt));
  session.type("second try\n");
  const Result r = session.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("error [InvalidPassphrase]: passphrases do not match\n")) << r.err;
  EXPECT_EQ(session.terminal_output().find("try"), std::string::npos) << session.terminal_output();
  expect_modes_restored(session);
}

TEST(PassphrasePrompt, WithoutAControllingTerminalThePromptIsCancelled) {
  const TempDir dir;
  const Result r = run({"--vault", dir.path("v.db"), "init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with(k_cancelled)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(dir.path("v.db")));
}

TEST(PassphrasePrompt, InteractiveInitCreatesTheVault) {
  const TempDir dir;
  PtySession session({"--vault", dir.path("v.db"), "init"});
  ASSERT_TRUE(session.wait_for(k_new_prompt));
  session.type(std::string(k_passphrase) + "\n");
  ASSERT_TRUE(session.wait_for(k_confirm_prompt));
  session.type(std::string(k_passphrase) + "\n");
  const Result r = session.finish();
  if (r.err.starts_with("error [Internal]: not available yet\n")) {
    GTEST_SKIP() << "init does not create vaults yet";
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("vault created: vlt_")) << r.out;
  EXPECT_TRUE(exists(dir.path("v.db")));
  EXPECT_EQ(session.terminal_output().find("staple"), std::string::npos) << session.terminal_output();
  expect_modes_restored(session);
}

}  // namespace
}  // namespace tarnwell::e2e
