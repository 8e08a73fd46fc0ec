/*
 * Carries out the audit and health commands: each opens the vault through run_on_vault, asks it
 * for events, a report or findings, and prints them as JSON or as text. Listing and health ask for
 * no unlock; verification asks for one only when the option is set. The integer returned is the
 * command's result, and other failures travel back as errors.
 */
#include "cmd_audit.hpp"

#include <fmt/format.h>

#include <variant>

#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {
namespace {

Outcome run_audit_list(const Cli& cli, const AuditListArgs& args) {
  return run_on_vault(cli, {.unlock = Unlock::No}, [&args](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const std::vector<core::AuditEntry> events, vault.audit_events(args.tail));
    fmt::print("{}", args.json ? audit_json(events) : audit_lines(events));
    return 0;
  });
}

Outcome run_audit_verify(const Cli& cli, const AuditVerifyArgs& args) {
  return run_on_vault(
      cli, {.unlock = args.unlock ? Unlock::Yes : Unlock::No},
      [&args](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
        // The same option selects the unlock above and the depth here, and the two must stay in
        // step: checking seals goes with an unlocked vault.
        const auto report =
            vault.verify_audit(args.unlock ? core::AuditDepth::HistoryAndSeals : core::AuditDepth::History);
        if (!report.has_value()) {
          // Only a broken chain becomes a printed verdict with result 2; any other error goes back
          // to the caller unprinted.
          if (report.error().code() != contracts::ErrorCode::AuditChainBroken) {
            return std::unexpected(report.error());
          }
          // A broken history is a verdict, not a failure of the tool: it goes to standard output.
          fmt::print("{}", args.json ? audit_failure_json(report.error().message())
                                     : fmt::format("AUDIT VERIFY FAIL: {}\n", printable(report.error().message())));
          return 2;
        }
        if (args.json) {
          fmt::print("{}", audit_report_json(*report));
        } else {
          fmt::print("audit chain OK: {} events verified\ncheckpoints: {}/{} verified; uncheckpointed tail: {} "
                     "events\n",
                     report->events, report->checkpoints_verified, report->checkpoints_total,
                     report->uncheckpointed_tail);
          if (args.unlock) {
            fmt::print("high-water marks and key record seals checked\n");
          }
        }
        // The note goes to standard error, so the JSON on standard output stays parseable.
        if (vault.read_only()) {
          fmt::print(stderr, "note: the vault file is read-only \u2014 this verification was not recorded in its "
                             "audit history\n");
        }
        return 0;
      });
}

}  // namespace

Outcome run_audit(const Cli& cli, const AuditCmd& cmd) {
  if (const auto* list = std::get_if<AuditListArgs>(&cmd)) {
    return run_audit_list(cli, *list);
  }
  // std::get throws if the variant holds anything else, so a further audit command needs its own
  // branch before this line.
  return run_audit_verify(cli, std::get<AuditVerifyArgs>(cmd));
}

// Findings do not change the result: it is 0 whether or not the list is empty, so a caller has to
// read the output to learn of them.
Outcome run_health(const Cli& cli, const HealthArgs& args) {
  return run_on_vault(cli, {.unlock = Unlock::No}, [&args](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const std::vector<core::HealthFinding> findings, vault.health());
    fmt::print("{}", args.json ? health_json(findings) : health_lines(findings));
    return 0;
  });
}

}  // namespace tarnwell::cli
