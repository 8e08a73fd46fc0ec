/*
 * Hands the parsed command to the handler for its type and returns that handler's outcome
 * unchanged.
 */
#include "dispatch.hpp"

#include <variant>

#include "cmd_audit.hpp"
#include "cmd_keys.hpp"
#include "cmd_phase.hpp"
#include "cmd_sign.hpp"
#include "cmd_vault.hpp"

namespace tarnwell::cli {
namespace {

// Inherits from each lambda and merges their call operators into one overload set; without the
// using declaration the call would be ambiguous between the bases.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

// There is no catch-all lambda, so a command type added to the variant without a handler here
// fails to compile.
Outcome dispatch(const Cli& cli) {
  return std::visit(Overloaded{
                        [&](const InitArgs& a) { return run_init(cli, a); },
                        [&](const StatusArgs& a) { return run_status(cli, a); },
                        [&](const UnlockArgs&) { return run_unlock(cli); },
                        [&](const LockArgs&) { return run_lock(); },
                        [&](const KeysCmd& c) { return run_keys(cli, c); },
                        [&](const SignArgs& a) { return run_sign(cli, a); },
                        [&](const VerifyArgs& a) { return run_verify(cli, a); },
                        [&](const AuditCmd& c) { return run_audit(cli, c); },
                        [&](const HealthArgs& a) { return run_health(cli, a); },
                        [&](const PhaseStubArgs& a) { return run_phase_stub(a); },
                    },
                    cli.command);
}

}  // namespace tarnwell::cli
