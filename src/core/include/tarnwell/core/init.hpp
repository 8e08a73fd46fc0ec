// The process-wide set-up the core's libraries need, run once by the program's entry
// before any vault operation.
#pragma once

#include <expected>

#include "tarnwell/contracts/error.hpp"

namespace tarnwell::core {

// Internal "cryptographic library failed to initialise" when the toolkit cannot start.
[[nodiscard]] std::expected<void, contracts::TarnwellError> initialise();

}  // namespace tarnwell::core
