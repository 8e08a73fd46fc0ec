// Defects that correct data cannot reach stop the process with a fixed text; they are
// never error values and never exceptions. Kept on in every build type.
#pragma once

#include <string_view>

namespace tarnwell::contracts {

// Writes "tarnwell: fatal: <text>" to standard error and aborts.
[[noreturn]] void fatal(std::string_view text) noexcept;

}  // namespace tarnwell::contracts

#define TW_INVARIANT(cond, text)              \
  do {                                        \
    if (!(cond)) [[unlikely]] {               \
      ::tarnwell::contracts::fatal(text);     \
    }                                         \
  } while (false)
