#include "tarnwell/crypto/locked_memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

// AddressSanitizer answers mlock itself: it reports success and locks nothing, so under it
// the kernel never shows the pages locked, and a refused lock never reaches the block.
// What sodium_mlock does besides (the pages left out of core dumps) is still seen.
#if defined(__SANITIZE_ADDRESS__)
#define TW_MLOCK_INTERCEPTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_MLOCK_INTERCEPTED 1
#endif
#endif

namespace tarnwell::crypto {
namespace {

#ifdef TW_MLOCK_INTERCEPTED
constexpr bool k_kernel_sees_mlock = false;
#else
constexpr bool k_kernel_sees_mlock = true;
#endif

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

// The kernel's flags for the mapping that holds `address` (/proc/self/smaps), each followed
// by a space: "lo " locked, "dd " left out of core dumps. Empty when nothing maps it.
std::string vm_flags(const void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "VmFlags:") {
      if (inside) {
        std::string flags;
        for (std::string flag; fields >> flag;) {
          flags += flag + " ";
        }
        return flags;
      }
    } else if (!first.ends_with(':')) {
      // A mapping's first line starts with its range, "start-end" in hexadecimal.
      std::uintptr_t start = 0;
      std::uintptr_t end = 0;
      const auto dash = first.find('-');
      const char* text = first.data();
      inside = dash != std::string::npos &&
               std::from_chars(text, text + dash, start, 16).ec == std::errc{} &&
               std::from_chars(text + dash + 1, text + first.size(), end, 16).ec == std::errc{} &&
               start <= where && where < end;
    }
  }
  return "";
}

bool has_flag(const std::string& flags, const std::string& flag) {
  return (" " + flags).find(" " + flag + " ") != std::string::npos;
}

TEST(LockedMemory, HoldsItsObjectOnLockedPagesUntilDropped) {
  const long before = locked_kib();
  const long page_kib = ::sysconf(_SC_PAGESIZE) / 1024;
  {
    Locked<Secret> secret = Locked<Secret>::make();
    ASSERT_TRUE(secret.locked());
    const std::string flags = vm_flags(&*secret);
    EXPECT_TRUE(has_flag(flags, "dd")) << flags;
    if (k_kernel_sees_mlock) {
      EXPECT_TRUE(has_flag(flags, "lo")) << flags;
      EXPECT_EQ(locked_kib(), before + page_kib);
    }
    EXPECT_EQ(*secret, Secret{});
    (*secret)[0] = 7;
    const Secret* where = &*secret;
    // Moving hands over the pages; the bytes stay where they were.
    Locked<Secret> moved = std::move(secret);
    EXPECT_EQ(&*moved, where);
    EXPECT_EQ((*moved)[0], 7);
    EXPECT_EQ(vm_flags(where), flags);
    if (k_kernel_sees_mlock) {
      EXPECT_EQ(locked_kib(), before + page_kib);
    }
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
    // The refusal is the kernel's, so only a build whose mlock reaches it sees the block
    // fall back; every build sees that nothing got locked and the pages stay out of dumps.
    const bool fell_back = !k_kernel_sees_mlock || !secret.locked();
    const std::string flags = vm_flags(&*secret);
    const bool fallback_kept =
        (*secret)[95] == 9 && locked_kib() == 0 && has_flag(flags, "dd") && !has_flag(flags, "lo");
    ::_exit(fell_back && fallback_kept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarnwell::crypto
