#include "dispatch.hpp"

#include <variant>

#include "cmd_audit.hpp"
#include "cmd_keys.hpp"
#include "cmd_phase.hpp"
#include "cmd_sign.hpp"
#include "cmd_vault.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

}  // namespace

Outcome not_available_after_open(const Cli& cli) {
  TW_TRY(open_vault_store(cli, MustExist::Yes));
  return std::unexpected(contracts::TarnwellError::make(contracts::ErrorCode::Internal, "not available yet"));
}

Outcome dispatch(const Cli& cli) {
  return std::visit(Overloaded{
                        [&](const InitArgs& a) { return run_init(cli, a); },
                        [&](const StatusArgs&) { return run_status(cli); },
                        [&](const UnlockArgs&) { return run_unlock(cli); },
                        [&](const LockArgs&) { return run_lock(); },
                        [&](const KeysCmd& c) { return run_keys(cli, c); },
                        [&](const SignArgs& a) { return run_sign(cli, a); },
                        [&](const VerifyArgs& a) { return run_verify(cli, a); },
                        [&](const AuditCmd& c) { return run_audit(cli, c); },
                        [&](const HealthArgs&) { return run_health(cli); },
                        [&](const PhaseStubArgs& a) { return run_phase_stub(a); },
                    },
                    cli.command);
}

}  // namespace tarnwell::cli
