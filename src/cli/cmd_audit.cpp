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
  TW_TRY_ASSIGN(const std::vector<storage::rows::AuditEventRow> events, vault.audit_tail(args.tail));
  fmt::print("{}", args.json ? audit_json(events) : audit_lines(events));
  return 0;
}

Outcome run_audit_verify(const Cli& cli) {
  TW_TRY_ASSIGN(core::Vault vault, open_vault(cli));
  const auto report = vault.verify_audit();
  if (!report.has_value()) {
    // A broken history is a verdict, not a failure of the tool: it goes to standard output.
    if (report.error().code() == contracts::ErrorCode::AuditChainBroken) {
      fmt::print("AUDIT VERIFY FAIL: {}\n", report.error().message());
      return 2;
    }
    return std::unexpected(report.error());
  }
  fmt::print("audit chain OK: {} events verified\ncheckpoints: {}/{} verified; uncheckpointed tail: {} events\n",
             report->events, report->checkpoints_verified, report->checkpoints_total, report->uncheckpointed_tail);
  return 0;
}

}  // namespace

Outcome run_audit(const Cli& cli, const AuditCmd& cmd) {
  if (const auto* list = std::get_if<AuditListArgs>(&cmd)) {
    return run_audit_list(cli, *list);
  }
  return run_audit_verify(cli);
}

Outcome run_health(const Cli& cli) {
  TW_TRY_ASSIGN(core::Vault vault, open_vault(cli));
  TW_TRY_ASSIGN(const std::vector<core::HealthFinding> findings, vault.health());
  fmt::print("{}", health_lines(findings));
  return 0;
}

}  // namespace tarnwell::cli
