/*
 * Takes a command from opening the vault to locking it; each step returns its error at once, so a
 * later one runs only when those before it succeeded.
 */
#include "vault_command.hpp"

#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {

Outcome run_on_vault(const Cli& cli, const VaultCommand& command, const VaultOperation& operation) {
  TW_TRY_ASSIGN(core::Vault vault, open_vault(cli));
  if (command.check_first) {
    TW_TRY(command.check_first());
  }
  PassphraseReader reader(cli.passphrase_stdin);
  std::vector<Passphrase> more;
  if (command.unlock != Unlock::No) {
    // The vault passphrase lives only until the unlock has used it.
    TW_TRY_ASSIGN(const Passphrase passphrase,
                  reader.read_passphrase(command.unlock == Unlock::Offered ? k_prompt_vault_or_skip : k_prompt_vault));
    for (const std::string_view prompt : command.more_prompts) {
      TW_TRY_ASSIGN(Passphrase answer, reader.read_passphrase(prompt));
      more.push_back(std::move(answer));
    }
    // An empty answer to Offered skips the unlock, though the further prompts were asked already;
    // under Yes even an empty passphrase goes to Vault::unlock.
    if (command.unlock == Unlock::Yes || !passphrase.empty()) {
      TW_TRY(vault.unlock(as_text(passphrase)));
    }
  }
  TW_TRY_ASSIGN(const int status, operation(vault, reader, more));
  // Asks the vault, not `command`, because an offered unlock may have been skipped.
  if (vault.is_unlocked()) {
    TW_TRY(lock_vault(vault));
  }
  return status;
}

}  // namespace tarnwell::cli
