/*
 * Routes a parsed `keys` subcommand to its handler, and lists and generates keys itself. run_keys
 * picks the handler by the alternative held in the KeysCmd variant; rotation, revocation,
 * destruction, import and export go to handlers defined elsewhere. Generation turns its textual
 * options into a request before it calls run_on_vault, so a bad name or expiry is refused without
 * involving the vault. Failures travel back as the error of the Outcome, while success is status
 * 0.
 */
#include "cmd_keys.hpp"

#include <fmt/format.h>

#include <limits>
#include <variant>

#include "cmd_keys_lifecycle.hpp"
#include "cmd_keys_transfer.hpp"
#include "name_arguments.hpp"
#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/clock.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;

// Merges the call operators of several lambdas into one overload set, so that std::visit selects
// by argument type. An alternative added to KeysCmd without a lambda that accepts it stops the
// build instead of being ignored at run time.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// now + days × 86400, or nothing when that leaves the signed 64-bit range.
std::optional<std::int64_t> expiry_after(std::int64_t now, std::int64_t days) {
  std::int64_t seconds = 0;
  std::int64_t at = 0;
  // Both builtins return true on overflow, and the sum is tried only when the product fits. With
  // now = 1,000,000 and days = 30, seconds becomes 2,592,000 and the result 3,592,000.
  if (__builtin_mul_overflow(days, std::int64_t{86'400}, &seconds) || __builtin_add_overflow(now, seconds, &at)) {
    return std::nullopt;
  }
  return at;
}

Outcome run_list(const Cli& cli, const KeysListArgs& args) {
  return run_on_vault(cli, {.unlock = args.locked ? Unlock::No : Unlock::Offered},
                      [&args](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
                        TW_TRY_ASSIGN(const std::vector<core::KeyView> keys, vault.list_keys());
                        fmt::print("{}", args.json ? key_json(keys) : key_table(keys));
                        return 0;
                      });
}

Outcome run_generate(const Cli& cli, const KeysGenerateArgs& args) {
  core::GenerateRequest request;
  request.label = args.label;
  TW_TRY_ASSIGN(request.purpose, parse_purpose(args.purpose));
  // An option that was not given leaves the request's own default in place.
  if (args.algorithm.has_value()) {
    TW_TRY_ASSIGN(request.algorithm, parse_algorithm(*args.algorithm));
  }
  if (args.expires_days.has_value()) {
    request.expires_at = expiry_after(core::now_unix(), *args.expires_days);
    // An empty expires_at also means that no expiry was asked for, so the overflow has to be
    // caught inside this branch; further down it would pass for a key that never expires.
    if (!request.expires_at.has_value()) {
      return std::unexpected(TarnwellError::make(ErrorCode::CryptoFailure, "--expires-days is out of range"));
    }
  }
  if (args.export_policy.has_value()) {
    TW_TRY_ASSIGN(request.export_policy, parse_export_policy(*args.export_policy));
  }
  // Derived from the purpose, so it has to come after the purpose has been parsed.
  request.usage_policy = contracts::UsagePolicy::default_for(request.purpose);

  return run_on_vault(cli, {}, [&request](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const core::KeyView key, vault.generate_key(request));
    std::string out = fmt::format("generated: {}\n", key.id);
    out += fmt::format("  {:<14}{}\n", "purpose:", contracts::to_wire(key.purpose));
    out += fmt::format("  {:<14}{}\n", "algorithm:", contracts::to_wire(key.algorithm));
    out += fmt::format("  {:<14}{}\n", "fingerprint:", key.fingerprint);
    out += fmt::format("  {:<14}{}\n", "export:", contracts::to_wire(key.export_policy));
    if (key.expires_at.has_value()) {
      out += fmt::format("  {:<14}{}\n", "expires_at:", *key.expires_at);
    }
    out += "note: this key has no backup yet \u2014 backup lands in Phase 7\n";
    fmt::print("{}", out);
    return 0;
  });
}

}  // namespace

Outcome run_keys(const Cli& cli, const KeysCmd& cmd) {
  return std::visit(Overloaded{
                        [&](const KeysListArgs& a) { return run_list(cli, a); },
                        [&](const KeysGenerateArgs& a) { return run_generate(cli, a); },
                        [&](const KeysImportArgs& a) { return run_keys_import(cli, a); },
                        [&](const KeysExportPublicArgs& a) { return run_keys_export_public(cli, a); },
                        [&](const KeysExportPrivateArgs& a) { return run_keys_export_private(cli, a); },
                        [&](const KeysRotateArgs& a) { return run_keys_rotate(cli, a); },
                        [&](const KeysRevokeArgs& a) { return run_keys_revoke(cli, a); },
                        [&](const KeysDestroyArgs& a) { return run_keys_destroy(cli, a); },
                    },
                    cmd);
}

}  // namespace tarnwell::cli
