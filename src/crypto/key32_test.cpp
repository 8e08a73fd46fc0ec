/*
 * Checks that a Key32 cannot be copied or printed, that its bytes are zeroed when it is moved from
 * or destroyed, and that the random source fills what it is asked for or ends the program. The
 * type rules are settled at compile time. The failure case installs a system call filter that
 * cannot be removed again, so it has to run inside a death test's child process.
 */
#include "tarnwell/crypto/key32.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <ostream>
#include <type_traits>

#include "tarnwell/crypto/random.hpp"

namespace tarnwell::crypto {
namespace {

static_assert(!std::is_copy_constructible_v<Key32> && !std::is_copy_assignable_v<Key32>);
static_assert(std::is_nothrow_move_constructible_v<Key32> && std::is_nothrow_move_assignable_v<Key32>);
template <class T>
concept Printable = requires(std::ostream& os, const T& t) { os << t; };
static_assert(!Printable<Key32>, "a key has no text form");

std::array<std::uint8_t, 32> pattern() {
  std::array<std::uint8_t, 32> b{};
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Gives 0xA0 to 0xBF; no byte is zero, so a zero found later can only come from wiping.
    b[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return b;
}

TEST(Key32, DestructionLeavesItsStorageZero) {
  // The key is built in a buffer that outlives it, so its bytes can still be inspected after
  // destruction. Reading through the key pointer at that point would be undefined.
  alignas(Key32) std::array<unsigned char, sizeof(Key32)> storage{};
  auto* key = std::construct_at(reinterpret_cast<Key32*>(storage.data()), pattern());
  ASSERT_TRUE(std::ranges::equal(key->bytes(), pattern()));
  std::destroy_at(key);
  EXPECT_TRUE(std::ranges::all_of(storage, [](unsigned char c) { return c == 0; }));
}

TEST(Key32, MovingTakesTheBytesAndZeroesTheSource) {
  Key32 a(pattern());
  Key32 b(std::move(a));
  EXPECT_TRUE(std::ranges::equal(b.bytes(), pattern()));
  EXPECT_TRUE(std::ranges::all_of(a.bytes(), [](std::uint8_t c) { return c == 0; }));  // NOLINT(bugprone-use-after-move)
  Key32 c(std::array<std::uint8_t, 32>{});
  c = std::move(b);
  EXPECT_TRUE(std::ranges::equal(c.bytes(), pattern()));
  EXPECT_TRUE(std::ranges::all_of(b.bytes(), [](std::uint8_t x) { return x == 0; }));  // NOLINT(bugprone-use-after-move)
}

TEST(RandomBytes, GivesTheCountAskedForFromTheSystemSource) {
  EXPECT_TRUE(keys::random_bytes(0).empty());
  const auto a = keys::random_bytes(4096);
  const auto b = keys::random_bytes(4096);
  ASSERT_EQ(a.size(), 4096U);
  EXPECT_NE(a, b);
  // Every byte value turns up in 4096 random bytes except with negligible probability;
  // a buffer left partly unfilled would show as a run of zeros instead.
  std::array<int, 256> seen{};
  for (const std::uint8_t x : a) {
    ++seen[x];
  }
  // Each value is expected 4096 / 256 = 16 times. A stretch of 64 or more unfilled zero bytes
  // would push the count for 0 past the limit.
  EXPECT_LT(*std::ranges::max_element(seen), 64);
  const Key32 k1 = keys::random_key32();
  const Key32 k2 = keys::random_key32();
  EXPECT_FALSE(std::ranges::equal(k1.bytes(), k2.bytes()));
}

// Makes every getrandom call in this process fail with ENOSYS, as on a system without it.
void break_getrandom() {
  // Loads the system call number and compares it with getrandom: on a match it falls through to
  // the error return, otherwise it skips one instruction to the allow.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // Without extra privileges the kernel accepts a filter only after no_new_privs is set, so that
  // call comes first. Aborting on failure keeps the death test from passing, as the expected
  // message is never printed.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
    std::abort();
  }
}

TEST(RandomBytesDeathTest, AFailingSourceStopsTheProgram) {
  EXPECT_DEATH(
      {
        break_getrandom();
        static_cast<void>(keys::random_bytes(16));
      },
      "tarnwell: fatal: the operating system's random source failed");
}

}  // namespace
}  // namespace tarnwell::crypto
