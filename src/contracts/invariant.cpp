/*
 * Ends the process through abort, so neither destructors nor atexit handlers run after the
 * message.
 */
#include "tarnwell/contracts/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarnwell::contracts {

void fatal(std::string_view text) noexcept {
  // The precision bounds the read, since a string_view need not end in a null byte.
  std::fprintf(stderr, "tarnwell: fatal: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarnwell::contracts
