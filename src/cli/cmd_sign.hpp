// sign and verify, and the signature bundle file between them.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

// One file, several under one unlock, or a checksum list of them signed once.
[[nodiscard]] Outcome run_sign(const Cli& cli, const SignArgs& args);
// One file, several pairs of file and bundle, or a signed checksum list and its files.
[[nodiscard]] Outcome run_verify(const Cli& cli, const VerifyArgs& args);

}  // namespace tarnwell::cli
