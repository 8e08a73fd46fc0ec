// What every command handler returns: an exit status, or the error that ends the
// invocation with the two-line report and status 1.
#pragma once

#include <expected>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

using Outcome = std::expected<int, contracts::TarnwellError>;

// Handlers whose operation has not landed yet: they still resolve and open the vault,
// so path and existence errors are reported the way they will be.
[[nodiscard]] Outcome not_available_after_open(const Cli& cli);

}  // namespace tarnwell::cli
