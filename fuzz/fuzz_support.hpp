// What every fuzz target shares: the process-wide start, views of the input, and the
// stop for a broken property (a parser that takes what it wrote back differently).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tarnwell/crypto/init.hpp"

namespace tarnwell::fuzz {

// Botan's locked-memory pool would pin memory on every secure allocation of a long run;
// the program itself switches it off the same way.
inline void start() {
  ::setenv("BOTAN_MLOCK_POOL_SIZE", "0", 1);
  if (!crypto::initialise()) {
    std::fputs("fuzz: libsodium cannot be initialised\n", stderr);
    std::abort();
  }
}

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run so that libFuzzer keeps the input: a broken property is a finding too.
[[noreturn]] inline void property_broken(const char* what) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}

}  // namespace tarnwell::fuzz

#define TW_FUZZ_EXPECT(cond)                     \
  do {                                           \
    if (!(cond)) {                               \
      ::tarnwell::fuzz::property_broken(#cond); \
    }                                            \
  } while (false)

// Every target starts the same way.
#define TW_FUZZ_INITIALIZE                                    \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {       \
    ::tarnwell::fuzz::start();                                \
    return 0;                                                 \
  }
