// The executable's code is mapped in one call before main. A one-shot command touches code
// scattered over megabytes of Botan, SQLite, CLI11 and the C++ runtime, and each first
// touch of a page not yet mapped is a page fault: some 55 of the 175 of a 32-byte `verify`.
// The pages are in the page cache already after the first run; mapping them all at once
// costs less than faulting them in one by one. Advice only: a kernel without
// MADV_POPULATE_READ (before Linux 5.14) refuses it and the faults happen as before.
#include <sys/mman.h>

#include <cstdint>
#include <tuple>

extern "C" {
extern const char __executable_start[];  // NOLINT: names given by the linker
extern const char etext[];
}

namespace {

#ifndef MADV_POPULATE_READ
constexpr int MADV_POPULATE_READ = 22;
#endif

// Runs before every initialiser of the program but the fixed answers' (fixed_answer.cpp),
// which need too little code to be worth mapping it all: the static constructors of the
// libraries are among the code it maps.
__attribute__((constructor(102))) void map_code_in() {
  constexpr std::uintptr_t k_page = 4096;
  const auto first = reinterpret_cast<std::uintptr_t>(__executable_start) & ~(k_page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(etext) + k_page - 1) & ~(k_page - 1);
  std::ignore = ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
}

}  // namespace
