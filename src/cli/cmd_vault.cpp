/*
 * Carries out the vault commands: each prints its result and returns an exit status, while a
 * failed step leaves as an error value instead. Creation works directly on a new file, since there
 * is no vault to open yet. The status and unlock commands pass a callback to run_on_vault and only
 * format what the opened vault tells them. Locking touches no vault.
 */
#include "cmd_vault.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>

#include "new_vault_file.hpp"
#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

Outcome run_init(const Cli& cli, const InitArgs& args) {
  TW_TRY_ASSIGN(const Path path, vault_path(cli));
  // Anything at the path, even an empty file, is somebody's data: never initialise over it.
  struct stat st {};
  // lstat does not follow links, so a symlink whose target is gone also counts as something at the
  // path.
  if (::lstat(path.c_str(), &st) == 0) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultAlreadyInitialised));
  }
  PassphraseReader reader(cli.passphrase_stdin);
  TW_TRY_ASSIGN(const Passphrase passphrase, reader.read_new_passphrase());
  fmt::print(stderr, "passphrase strength: {}/4 (zxcvbn)\n", core::passphrase_score(as_text(passphrase)));
  core::VaultOptions options = core::VaultOptions::defaults();
  options.allow_weak_passphrase = args.allow_weak_passphrase;

  // Claimed only once the passphrase has been read: a failure there returns with nothing to clean
  // up.
  TW_TRY_ASSIGN(const NewVaultFile file, NewVaultFile::claim(path));
  // The lambda catches the early returns of both steps, so one check below can remove the claimed
  // file. Written straight into the function, a failed open_store would return past
  // remove_created().
  auto created = [&]() -> std::expected<core::Vault, TarnwellError> {
    TW_TRY_ASSIGN(storage::Store store, file.open_store());
    return core::Vault::create(std::move(store), as_text(passphrase), options);
  }();
  if (!created.has_value()) {
    file.remove_created();
    return std::unexpected(created.error());
  }
  core::Vault& vault = *created;
  const std::optional<core::VaultInfo> info = vault.info();
  fmt::print("vault created: {}\nidentity key: {}\nKDF: {}\n", info.has_value() ? info->id : "?",
             info.has_value() ? info->identity_key_id.value_or("") : "", kdf_summary(options.kdf));
  // A failure here is returned after the success text is out, and the new vault file stays.
  TW_TRY(lock_vault(vault));
  return 0;
}

Outcome run_status(const Cli& cli, const StatusArgs& args) {
  return run_on_vault(cli, {.unlock = Unlock::No}, [&args](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    const std::optional<core::VaultInfo> info = vault.info();
    const std::optional<std::string> id = info.has_value() ? std::optional(info->id) : std::nullopt;
    // Text output shows the head before the keys and audit entries are read, so it appears even if
    // one of those reads fails. JSON is printed in one piece at the end or not at all.
    if (!args.json) {
      fmt::print("{}", status_head(id, vault.state()));
    }
    TW_TRY_ASSIGN(const std::vector<core::KeyView> keys, vault.list_keys());
    TW_TRY_ASSIGN(const std::vector<core::AuditEntry> newest, vault.audit_events(1));
    const std::optional<core::AuditEntry> head = newest.empty() ? std::nullopt : std::optional(newest.back());
    fmt::print("{}", args.json ? status_json(id, vault.state(), keys, head) : status_body(keys, head));
    return 0;
  });
}

Outcome run_unlock(const Cli& cli) {
  // The callback only reports success. It makes no unlock call of its own, so an error from
  // run_on_vault is what tells the user otherwise.
  return run_on_vault(cli, {}, [](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    const std::optional<core::VaultInfo> info = vault.info();
    fmt::print("unlock OK \u2014 vault {} opens with this passphrase\n"
               "note: the CLI is one-shot; a persistent unlocked session arrives with the agent (Phase 3)\n",
               info.has_value() ? printable(info->id) : "?");
    return 0;
  });
}

Outcome run_lock() {
  fmt::print("nothing to lock: the CLI is one-shot \u2014 secrets are zeroized when each command exits.\n"
             "a persistent unlocked session (and a real `lock`) arrives with the agent (Phase 3).\n");
  return 0;
}

}  // namespace tarnwell::cli
