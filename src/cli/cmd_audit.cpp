#include "cmd_audit.hpp"

#include <fmt/format.h>

#include <variant>

#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

Outcome run_audit_list(const Cli& cli, const AuditListArgs& args) {
  TW_TRY_ASSIGN(const core::Vault vault, open_vault(cli));
  TW_TRY_ASSIGN(const std::vector<core::AuditEntry> events, vault.audit_events(args.tail));
  fmt::print("{}", args.json ? audit_json(events) : audit_lines(events));
  return 0;
}

Outcome run_audit_verify(const Cli& cli, const AuditVerifyArgs& args) {
  TW_TRY_ASSIGN(core::Vault vault, open_vault(cli));
  if (args.unlock) {
    PassphraseReader reader(cli.passphrase_stdin);
    TW_TRY(unlock_vault(vault, reader, k_prompt_vault));
  }
  const auto report = vault.verify_audit(args.unlock ? core::AuditDepth::HistoryAndSeals : core::AuditDepth::History);
  int status = 0;
  if (report.has_value()) {
    fmt::print("audit chain OK: {} events verified\ncheckpoints: {}/{} verified; uncheckpointed tail: {} events\n",
               report->events, report->checkpoints_verified, report->checkpoints_total, report->uncheckpointed_tail);
    if (args.unlock) {
      fmt::print("high-water marks and key record seals checked\n");
    }
    if (vault.read_only()) {
      fmt::print(stderr, "note: the vault file is read-only \u2014 this verification was not recorded in its audit "
                         "history\n");
    }
  } else if (report.error().code() == contracts::ErrorCode::AuditChainBroken) {
    // A broken history is a verdict, not a failure of the tool: it goes to standard output.
    fmt::print("AUDIT VERIFY FAIL: {}\n", printable(report.error().message()));
    status = 2;
  } else {
    return std::unexpected(report.error());
  }
  if (args.unlock) {
    TW_TRY(lock_vault(vault));
  }
  return status;
}

}  // namespace

Outcome run_audit(const Cli& cli, const AuditCmd& cmd) {
  if (const auto* list = std::get_if<AuditListArgs>(&cmd)) {
    return run_audit_list(cli, *list);
  }
  return run_audit_verify(cli, std::get<AuditVerifyArgs>(cmd));
}

Outcome run_health(const Cli& cli) {
  TW_TRY_ASSIGN(core::Vault vault, open_vault(cli));
  TW_TRY_ASSIGN(const std::vector<core::HealthFinding> findings, vault.health());
  fmt::print("{}", health_lines(findings));
  return 0;
}

}  // namespace tarnwell::cli
