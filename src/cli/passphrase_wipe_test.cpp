// Reading passphrases from standard input must leave no copy of them in freed heap memory:
// the reader's buffer and every line it hands out are wiped before they are released. This
// binary's global operator delete looks, while a test asks it to, for the watched text in
// every block that is released. AddressSanitizer keeps its own operator new and delete, so
// under it the check is not built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "passphrase.hpp"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define TW_WATCH_FREED_MEMORY 1
#include <malloc.h>
#endif

namespace {

std::string_view g_watched;
bool g_found = false;

}  // namespace

#ifdef TW_WATCH_FREED_MEMORY
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

namespace {
void release(void* p) noexcept {
  if (p != nullptr && !g_watched.empty()) {
    const std::string_view block(static_cast<const char*>(p), ::malloc_usable_size(p));
    g_found = g_found || block.find(g_watched) != std::string_view::npos;
  }
  std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { release(p); }
#endif

namespace tarnwell::cli {
namespace {

// Feeds `input` to a reader over a pipe, takes `lines` passphrases from it, drops
// everything, and says whether a released block held `watched` meanwhile.
bool leaves_freed_copy(const std::string& input, int lines, std::string_view watched) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  g_found = false;
  g_watched = watched;
  {
    PassphraseReader reader = PassphraseReader::over_descriptor(fds[0]);
    for (int i = 0; i < lines; ++i) {
      EXPECT_TRUE(reader.read_passphrase(k_prompt_vault).has_value());
    }
  }
  g_watched = {};
  ::close(fds[0]);
  return g_found;
}

TEST(PassphraseWipe, StandardInputLeavesNoCopyInFreedMemory) {
#ifndef TW_WATCH_FREED_MEMORY
  GTEST_SKIP() << "freed memory is only watched in glibc builds without AddressSanitizer";
#endif
  const std::string first = "quartz lantern meridian 4471 oxbow";
  const std::string second = "a package passphrase read ahead";
  const std::string input = first + "\r\n" + second + "\n";
  // Every line handed out, and a line read ahead but never asked for (a command that
  // failed before its second prompt), are wiped before their memory is released.
  EXPECT_FALSE(leaves_freed_copy(input, 2, first));
  EXPECT_FALSE(leaves_freed_copy(input, 1, second));
}

}  // namespace
}  // namespace tarnwell::cli
