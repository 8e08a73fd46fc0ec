// audit list, audit verify and health: read-only views that never unlock.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_audit(const Cli& cli, const AuditCmd& cmd);
[[nodiscard]] Outcome run_health(const Cli& cli, const HealthArgs& args);

}  // namespace tarnwell::cli
