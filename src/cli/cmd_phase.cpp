/*
 * Answers commands that have no implementation yet: it looks up the phase a command belongs to,
 * explains on stderr, and returns status 3 without touching a vault.
 */
#include "cmd_phase.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <string_view>

namespace tarnwell::cli {
namespace {

struct Phase {
  std::string_view command;
  int number;
  std::string_view description;
};

Phase describe(LaterPhase p) {
  switch (p) {
    case LaterPhase::Apps: return {"apps", 3, "application registration, capability grants, consent prompts"};
    case LaterPhase::Devices: return {"devices", 4, "device identity, pairing, revocation, encrypted sync"};
    case LaterPhase::Backup: return {"backup", 7, "encrypted backup and transactional restore"};
    case LaterPhase::Recovery: return {"recovery", 7, "recovery packages and threshold recovery"};
  }
  // Reached only by a value outside the four cases. With no default label in the switch, a
  // compiler can still warn about an enumerator left out.
  return {"?", 0, ""};
}

}  // namespace

Outcome run_phase_stub(const PhaseStubArgs& args) {
  const Phase p = describe(args.command);
  fmt::print(stderr, "`tarnwell {}` is not implemented in this build.\n", p.command);
  fmt::print(stderr, "it belongs to Phase {} ({}) and fails closed until that phase lands.\n", p.number, p.description);
  fmt::print(stderr, "tracking: tarnwell/docs/development/traceability.md\n");
  return 3;
}

}  // namespace tarnwell::cli
