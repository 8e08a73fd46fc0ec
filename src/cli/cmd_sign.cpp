#include "cmd_sign.hpp"

namespace tarnwell::cli {

Outcome run_sign(const Cli& cli, const SignArgs& /*args*/) { return not_available_after_open(cli); }

Outcome run_verify(const Cli& cli, const VerifyArgs& /*args*/) { return not_available_after_open(cli); }

}  // namespace tarnwell::cli
