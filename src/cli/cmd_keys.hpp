// The eight key subcommands.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_keys(const Cli& cli, const KeysCmd& cmd);

}  // namespace tarnwell::cli
