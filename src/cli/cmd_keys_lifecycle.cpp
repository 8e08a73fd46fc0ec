/*
 * Rotates, revokes or destroys one key named on the command line. Each handler passes its vault
 * call to run_on_key, which runs it inside run_on_vault with the parsed reference. The success
 * message follows the vault call, so a failed operation returns its error and prints nothing here.
 */
#include "cmd_keys_lifecycle.hpp"

#include <fmt/format.h>

#include "tarnwell/contracts/try.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {
namespace {

// The reference is parsed once the vault is unlocked: a malformed reference costs the
// prompt, as every key operation that needs the passphrase asks for it first.
using KeyOperation = std::function<Outcome(core::Vault& vault, const core::KeyRef& ref)>;

// The lambda captures its surroundings by reference, which holds as long as run_on_vault calls it
// before returning.
Outcome run_on_key(const Cli& cli, const std::string& key, const KeyOperation& operation) {
  return run_on_vault(cli, {}, [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const core::KeyRef ref, core::KeyRef::parse(key));
    return operation(vault, ref);
  });
}

}  // namespace

Outcome run_keys_rotate(const Cli& cli, const KeysRotateArgs& args) {
  return run_on_key(cli, args.key, [&args](core::Vault& vault, const core::KeyRef& ref) -> Outcome {
    // rotate_key returns the view of the new key, so the message pairs the old key as the user
    // typed it with the new id and fingerprint.
    TW_TRY_ASSIGN(const core::KeyView fresh, vault.rotate_key(ref));
    fmt::print("rotated: {} \u2192 {}\n  new fingerprint: {}\n  the old key is retired; its public half still "
               "verifies history.\n",
               args.key, fresh.id, fresh.fingerprint);
    return 0;
  });
}

Outcome run_keys_revoke(const Cli& cli, const KeysRevokeArgs& args) {
  return run_on_key(cli, args.key, [&args](core::Vault& vault, const core::KeyRef& ref) -> Outcome {
    TW_TRY(vault.revoke_key(ref, args.reason));
    fmt::print("revoked {} (reason: {}) \u2014 revocation record signed by the vault identity key\n", args.key,
               args.reason);
    return 0;
  });
}

Outcome run_keys_destroy(const Cli& cli, const KeysDestroyArgs& args) {
  return run_on_key(cli, args.key, [&args](core::Vault& vault, const core::KeyRef& ref) -> Outcome {
    // The flag is handed on, not tested here: the decision about an unconfirmed destruction rests
    // with destroy_key.
    TW_TRY(vault.destroy_key(ref, args.yes_destroy_forever ? core::DestroyConfirmation::Given
                                                           : core::DestroyConfirmation::Missing));
    fmt::print("destroyed private material for {}\nnote: flash storage may retain physical remnants; see the "
               "threat model for limits.\n",
               args.key);
    return 0;
  });
}

}  // namespace tarnwell::cli
