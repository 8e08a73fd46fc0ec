// Runs the one command of the parsed command line.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome dispatch(const Cli& cli);

}  // namespace tarnwell::cli
