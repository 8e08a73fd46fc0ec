// The one shape of a handler that works on an existing vault: open it, ask for what the
// command needs, unlock when it must, run the operation (which prints the command's
// output), and lock again through lock_vault. A step or an operation that fails ends the
// command there: the vault is dropped unlocked, so a failure writes no checkpoint and no
// "vault_locked" event.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "handler.hpp"
#include "passphrase.hpp"
#include "tarnwell/core/vault.hpp"

namespace tarnwell::cli {

enum class Unlock : std::uint8_t {
  No,       // the command works on the locked vault
  Yes,      // "Vault passphrase: ", then the unlock
  Offered,  // the prompt that offers to skip: an empty answer leaves the vault locked
};

struct VaultCommand {
  Unlock unlock = Unlock::Yes;
  // Checked once the vault is open and before any passphrase is asked for; optional.
  std::function<std::expected<void, contracts::TarnwellError>()> check_first;
  // Further passphrases, read in order right after the vault's own and before the unlock
  // pays for its derivation.
  std::vector<std::string_view> more_prompts;
};

// What a command does with its open vault: `more` holds the answers to
// VaultCommand::more_prompts, and `reader` serves any passphrase asked for later.
using VaultOperation =
    std::function<Outcome(core::Vault& vault, PassphraseReader& reader, std::span<const Passphrase> more)>;

// Runs `operation` on the vault of `cli` as `command` describes, and locks the vault
// afterwards when it is unlocked, whatever exit status the operation chose. Errors: those
// of open_vault, the passphrase reader, Vault::unlock, the operation and lock_vault.
[[nodiscard]] Outcome run_on_vault(const Cli& cli, const VaultCommand& command, const VaultOperation& operation);

}  // namespace tarnwell::cli
