#include "cmd_keys.hpp"

namespace tarnwell::cli {

Outcome run_keys(const Cli& cli, const KeysCmd& /*cmd*/) { return not_available_after_open(cli); }

}  // namespace tarnwell::cli
