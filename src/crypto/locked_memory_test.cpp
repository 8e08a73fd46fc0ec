#include "tarnwell/crypto/locked_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

namespace tarnwell::crypto {
namespace {

using Secret = std::array<std::uint8_t, 96>;

// The process's locked memory in KiB, as the kernel counts it.
long locked_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmLck:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

TEST(LockedMemory, HoldsItsObjectOnLockedPagesUntilDropped) {
  const long before = locked_kib();
  const long page_kib = ::sysconf(_SC_PAGESIZE) / 1024;
  {
    Locked<Secret> secret = Locked<Secret>::make();
    ASSERT_TRUE(secret.locked());
    EXPECT_EQ(locked_kib(), before + page_kib);
    EXPECT_EQ(*secret, Secret{});
    (*secret)[0] = 7;
    const Secret* where = &*secret;
    // Moving hands over the pages; the bytes stay where they were.
    Locked<Secret> moved = std::move(secret);
    EXPECT_EQ(&*moved, where);
    EXPECT_EQ((*moved)[0], 7);
    EXPECT_EQ(locked_kib(), before + page_kib);
  }
  EXPECT_EQ(locked_kib(), before);
}

TEST(LockedMemory, WorksUnlockedWhenTheLimitForbidsLocking) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    // Root may lock past any limit; an unprivileged user may not.
    const bool limited = ::setrlimit(RLIMIT_MEMLOCK, &none) == 0 && (::geteuid() != 0 || ::setuid(65534) == 0);
    if (!limited) {
      ::_exit(3);
    }
    Locked<Secret> secret = Locked<Secret>::make();
    (*secret)[95] = 9;
    ::_exit(!secret.locked() && (*secret)[95] == 9 && locked_kib() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnwell::crypto
