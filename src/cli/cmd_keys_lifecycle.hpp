// The end of a key's life: rotation, revocation, destruction.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_keys_rotate(const Cli& cli, const KeysRotateArgs& args);
[[nodiscard]] Outcome run_keys_revoke(const Cli& cli, const KeysRevokeArgs& args);
[[nodiscard]] Outcome run_keys_destroy(const Cli& cli, const KeysDestroyArgs& args);

}  // namespace tarnwell::cli
