// init, status, unlock and lock.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_init(const Cli& cli, const InitArgs& args);
[[nodiscard]] Outcome run_status(const Cli& cli, const StatusArgs& args);
[[nodiscard]] Outcome run_unlock(const Cli& cli);
[[nodiscard]] Outcome run_lock();

}  // namespace tarnwell::cli
