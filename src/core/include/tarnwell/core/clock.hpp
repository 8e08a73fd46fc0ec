// The one wall clock of the program, for the callers above the core that compute times
// the core then judges (an expiry given in days, say).
#pragma once

#include <cstdint>

namespace tarnwell::core {

// Whole seconds since the Unix epoch, UTC.
[[nodiscard]] std::int64_t now_unix();

}  // namespace tarnwell::core
