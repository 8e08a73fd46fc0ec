#include "cmd_audit.hpp"

namespace tarnwell::cli {

Outcome run_audit(const Cli& cli, const AuditCmd& /*cmd*/) { return not_available_after_open(cli); }

Outcome run_health(const Cli& cli) { return not_available_after_open(cli); }

}  // namespace tarnwell::cli
