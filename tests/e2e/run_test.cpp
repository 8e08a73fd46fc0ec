// The runner that every end-to-end test goes through: a child that leaves before reading
// its standard input must end the feeding, not the test binary.
#include "run.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace tarnwell::e2e {
namespace {

TEST(Run, AChildThatNeverReadsItsInputEndsTheFeedingOnly) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  // More than a pipe holds, so the runner is still writing when the child has gone.
  const Result version = run({"--version"}, {.stdin_text = std::string(std::size_t{1} << 20, 'x')});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "tarnwell 0.1.0\n");
  // Children started after it inherit the action at exec, so it must be the old one again.
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tarnwell::e2e
