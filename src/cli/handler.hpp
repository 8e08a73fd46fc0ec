// What every command handler returns: an exit status, or the error that ends the
// invocation with the two-line report and status 1.
#pragma once

#include <expected>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

using Outcome = std::expected<int, contracts::TarnwellError>;

}  // namespace tarnwell::cli
