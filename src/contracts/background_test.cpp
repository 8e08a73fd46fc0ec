#include "tarnwell/contracts/background.hpp"

#include <gtest/gtest.h>

namespace tarnwell::contracts {
namespace {

bool blocked(int signo) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return ::sigismember(&mask, signo) == 1;
}

// The prompt's signals must reach the main thread: the background thread blocks them all,
// and the thread that started it keeps the mask it had.
TEST(Background, TheWorkingThreadTakesNoSignals) {
  ASSERT_FALSE(blocked(SIGINT));
  auto blocked_there = run_in_background([] {
    return blocked(SIGINT) && blocked(SIGTERM) && blocked(SIGHUP) && blocked(SIGQUIT) && blocked(SIGTSTP);
  });
  EXPECT_TRUE(blocked_there.get());
  EXPECT_FALSE(blocked(SIGINT));
  EXPECT_FALSE(blocked(SIGTSTP));
}

}  // namespace
}  // namespace tarnwell::contracts
