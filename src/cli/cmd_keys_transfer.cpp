/*
 * Brings a private key into the vault from a file, and writes public keys or encrypted private
 * packages out of it. Import reads its arguments and its file before it calls run_on_vault, then
 * fills the request inside the callback. Both exports refuse an output path that names a vault
 * file before they ask the vault for the key, and report success only once the output is written.
 */
#include "cmd_keys_transfer.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "name_arguments.hpp"
#include "output_path.hpp"
#include "private_file.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {
namespace {

// One byte over the core's own cap, so that a file of exactly that size reaches the core
// and is refused there with its own error.
constexpr std::uint64_t k_import_file_limit = 65'537;

}  // namespace

Outcome run_keys_import(const Cli& cli, const KeysImportArgs& args) {
  TW_TRY_ASSIGN(const contracts::KeyPurpose purpose, parse_purpose(args.purpose));
  contracts::ExportPolicy export_policy = contracts::ExportPolicy::NonExportable;
  if (args.export_policy.has_value()) {
    TW_TRY_ASSIGN(export_policy, parse_export_policy(*args.export_policy));
  }
  // Read before run_on_vault, so an unreadable file is reported first. `file` must outlive the
  // callback, since request.bytes is a span over it and not a copy.
  TW_TRY_ASSIGN(const crypto::SecretBytes file, read_bounded_secret_file(args.file, k_import_file_limit));

  VaultCommand command;
  if (args.package) {
    // Asks run_on_vault for one more passphrase, which reaches the callback as the first element
    // of `more`.
    command.more_prompts.push_back(k_prompt_package);
  }
  return run_on_vault(cli, command, [&](core::Vault& vault, PassphraseReader&, auto more) -> Outcome {
    core::ImportRequest request;
    request.bytes = crypto::as_span(file);
    // `more` is empty without --package, and then the request carries no package passphrase.
    if (!more.empty()) {
      request.package_passphrase = as_text(more.front());
    }
    request.label = args.label;
    request.purpose = purpose;
    request.export_policy = export_policy;
    TW_TRY_ASSIGN(const core::KeyView key, vault.import_private(request));
    fmt::print("imported: {} ({} / {})\n  fingerprint: {}\n", key.id, contracts::to_wire(key.purpose),
               contracts::to_wire(key.algorithm), key.fingerprint);
    return 0;
  });
}

Outcome run_keys_export_public(const Cli& cli, const KeysExportPublicArgs& args) {
  return run_on_vault(cli, {.unlock = Unlock::No}, [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    if (args.out.has_value()) {
      TW_TRY(refuse_vault_files_as_out(cli, *args.out, "exported key"));
    }
    TW_TRY_ASSIGN(const core::KeyRef ref, core::KeyRef::parse(args.key));
    TW_TRY_ASSIGN(const std::string text,
                  vault.export_public(ref, args.pem ? core::PublicKeyFormat::Pem : core::PublicKeyFormat::Base64));
    // On standard output the key text gets a closing newline; the file written below holds exactly
    // what export_public returned.
    if (!args.out.has_value()) {
      fmt::print("{}\n", text);
      return 0;
    }
    TW_TRY(write_whole_file(*args.out, text));
    fmt::print("public key written to {}\n", args.out->string());
    return 0;
  });
}

Outcome run_keys_export_private(const Cli& cli, const KeysExportPrivateArgs& args) {
  // check_first carries the --out check into run_on_vault; made in the callback instead, it would
  // come only after the vault had been opened.
  const VaultCommand command{.unlock = Unlock::Yes,
                             .check_first = [&] { return refuse_vault_files_as_out(cli, args.out, "exported key"); },
                             .more_prompts = {}};
  return run_on_vault(cli, command, [&args](core::Vault& vault, PassphraseReader& reader, auto) -> Outcome {
    // The export passphrase is separate from the vault's own and is read before the key reference
    // is parsed, so a malformed reference costs this prompt too.
    TW_TRY_ASSIGN(const Passphrase export_passphrase, reader.read_passphrase(k_prompt_export));
    TW_TRY_ASSIGN(const core::KeyRef ref, core::KeyRef::parse(args.key));
    TW_TRY_ASSIGN(const std::string package, vault.export_private_encrypted(ref, as_text(export_passphrase)));
    TW_TRY(write_private_file(args.out, package));
    fmt::print("encrypted key package written to {}\n"
               "this file is protected by the export passphrase alone \u2014 store both safely.\n",
               args.out.string());
    return 0;
  });
}

}  // namespace tarnwell::cli
