// The commands of later phases: they explain themselves and fail closed.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_phase_stub(const PhaseStubArgs& args);

}  // namespace tarnwell::cli
