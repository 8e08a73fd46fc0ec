#include "cmd_keys_lifecycle.hpp"

namespace tarnwell::cli {

Outcome run_keys_rotate(const Cli& cli, const KeysRotateArgs& /*args*/) { return not_available_after_open(cli); }
Outcome run_keys_revoke(const Cli& cli, const KeysRevokeArgs& /*args*/) { return not_available_after_open(cli); }
Outcome run_keys_destroy(const Cli& cli, const KeysDestroyArgs& /*args*/) { return not_available_after_open(cli); }

}  // namespace tarnwell::cli
