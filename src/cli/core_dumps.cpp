#include "core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <tuple>

namespace tarnwell::cli {

void disable_core_dumps() noexcept {
  const rlimit none{0, 0};
  // Lowering a limit is always permitted; either step alone already stops the core file.
  std::ignore = ::setrlimit(RLIMIT_CORE, &none);
  std::ignore = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace tarnwell::cli
