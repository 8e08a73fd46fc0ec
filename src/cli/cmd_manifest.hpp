// A release signed once: sign writes the SHA-256 checksum list of its inputs and signs the
// list; verify checks the list's signature and then every file it names.
#pragma once

#include "handler.hpp"
#include "tarnwell/contracts/purpose.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_sign_manifest(const Cli& cli, const SignArgs& args, contracts::SigningContext context);
[[nodiscard]] Outcome run_verify_manifest(const Cli& cli, const VerifyArgs& args, contracts::SigningContext context);

}  // namespace tarnwell::cli
