// sign and verify, and the signature bundle file between them.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_sign(const Cli& cli, const SignArgs& args);
[[nodiscard]] Outcome run_verify(const Cli& cli, const VerifyArgs& args);

}  // namespace tarnwell::cli
