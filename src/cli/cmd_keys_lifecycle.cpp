#include "cmd_keys_lifecycle.hpp"

#include <fmt/format.h>

#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

// Opens and unlocks the vault, then parses the reference: a malformed reference costs the
// prompt, as every key operation that needs the passphrase asks for it first.
struct UnlockedTarget {
  core::Vault vault;
  core::KeyRef ref;
};

std::expected<UnlockedTarget, contracts::TarnwellError> unlock_for(const Cli& cli, const std::string& key) {
  TW_TRY_ASSIGN(core::Vault vault, open_vault(cli));
  PassphraseReader reader(cli.passphrase_stdin);
  TW_TRY(unlock_vault(vault, reader, k_prompt_vault));
  TW_TRY_ASSIGN(core::KeyRef ref, core::KeyRef::parse(key));
  return UnlockedTarget{std::move(vault), std::move(ref)};
}

}  // namespace

Outcome run_keys_rotate(const Cli& cli, const KeysRotateArgs& args) {
  TW_TRY_ASSIGN(UnlockedTarget target, unlock_for(cli, args.key));
  TW_TRY_ASSIGN(const core::KeyView fresh, target.vault.rotate_key(target.ref));
  fmt::print("rotated: {} \u2192 {}\n  new fingerprint: {}\n  the old key is retired; its public half still verifies "
             "history.\n",
             args.key, fresh.id, fresh.fingerprint);
  TW_TRY(lock_vault(target.vault));
  return 0;
}

Outcome run_keys_revoke(const Cli& cli, const KeysRevokeArgs& args) {
  TW_TRY_ASSIGN(UnlockedTarget target, unlock_for(cli, args.key));
  TW_TRY(target.vault.revoke_key(target.ref, args.reason));
  fmt::print("revoked {} (reason: {}) \u2014 revocation record signed by the vault identity key\n", args.key,
             args.reason);
  TW_TRY(lock_vault(target.vault));
  return 0;
}

Outcome run_keys_destroy(const Cli& cli, const KeysDestroyArgs& args) {
  TW_TRY_ASSIGN(UnlockedTarget target, unlock_for(cli, args.key));
  TW_TRY(target.vault.destroy_key(target.ref, args.yes_destroy_forever ? core::DestroyConfirmation::Given
                                                                          : core::DestroyConfirmation::Missing));
  fmt::print("destroyed private material for {}\nnote: flash storage may retain physical remnants; see the threat "
             "model for limits.\n",
             args.key);
  TW_TRY(lock_vault(target.vault));
  return 0;
}

}  // namespace tarnwell::cli
