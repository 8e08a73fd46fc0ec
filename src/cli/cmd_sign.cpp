#include "cmd_sign.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "bundle.hpp"
#include "name_arguments.hpp"
#include "output_path.hpp"
#include "payload_file.hpp"
#include "render.hpp"
#include "signing_key_file.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::SigningContext;
using contracts::TarnwellError;

Outcome run_sign(const Cli& cli, const SignArgs& args) {
  TW_TRY_ASSIGN(const SigningContext context, parse_context(args.context));
  if (contracts::reserved_for_vault(context)) {
    return std::unexpected(contracts::reserved_context_error(context));
  }
  const Path out = args.out.value_or(default_bundle_path(args.input));
  if (names_same_file(args.input, out)) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::OperationCancelled,
        fmt::format("the signature bundle would overwrite the input file {} \u2014 choose another path with --out",
                    out.string())));
  }
  TW_TRY(refuse_vault_files_as_out(cli, out, "signature bundle"));
  TW_TRY_ASSIGN(const core::Payload payload, read_payload_file(args.input, context));
  return run_on_vault(cli, {}, [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const core::KeyRef ref, core::KeyRef::parse(args.key));
    TW_TRY_ASSIGN(const core::SignatureBundle bundle, vault.sign(ref, context, payload));
    // Written before anything is printed, so no summary ever names a bundle that is not there.
    TW_TRY(write_whole_file(out, bundle_json(bundle)));
    fmt::print("signed {} bytes under context '{}'\n", payload.size(), contracts::to_wire(context));
    fmt::print("key: {} ({})\n", printable(bundle.key_id), printable(bundle.fingerprint));
    fmt::print("signature bundle: {}\n", out.string());
    return 0;
  });
}

Outcome run_verify(const Cli& cli, const VerifyArgs& args) {
  TW_TRY_ASSIGN(const SigningContext context, parse_context(args.context));
  TW_TRY_ASSIGN(const core::Payload payload, read_payload_file(args.input, context));
  TW_TRY_ASSIGN(const std::vector<std::uint8_t> bundle_file, read_bounded_file(args.sig, k_bundle_file_limit));
  TW_TRY_ASSIGN(const BundleClaims claims, read_bundle(bundle_file));
  const std::string_view expected = contracts::to_wire(context);
  if (claims.context.has_value() && *claims.context != expected) {
    // The bundle is outside input: its text must not be able to draw a verdict of its own.
    fmt::print("VERIFY FAIL: bundle was created for context '{}', expected '{}'\n", printable(*claims.context),
               expected);
    return 2;
  }

  // Unlocked, the lookup checks the key record's seal: a record edited in the file is
  // refused instead of trusted.
  return run_on_vault(
      cli, {.unlock = args.unlock ? Unlock::Yes : Unlock::No},
      [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
        std::optional<core::KeyRef> ref;
        std::optional<std::vector<std::uint8_t>> public_key;
        if (args.key.has_value()) {
          TW_TRY_ASSIGN(ref, core::KeyRef::parse(*args.key));
        } else if (args.pub_file.has_value()) {
          TW_TRY_ASSIGN(public_key, read_public_key_file(*args.pub_file));
        } else if (claims.key_id.has_value()) {
          TW_TRY_ASSIGN(ref, core::KeyRef::parse(*claims.key_id));
        } else {
          return std::unexpected(
              TarnwellError::make(ErrorCode::KeyNotFound, "no --key/--pub-file, and bundle has no key_id"));
        }
        std::optional<std::span<const std::uint8_t>> public_key_der;
        if (public_key.has_value()) {
          public_key_der = *public_key;
        }
        TW_TRY_ASSIGN(const core::VerifyOutput verdict,
                      vault.verify(ref, public_key_der, context, payload, claims.signature));
        for (const std::string& warning : verdict.warnings) {
          fmt::print(stderr, "warning: {}\n", printable(warning));
        }
        if (verdict.valid) {
          fmt::print("VERIFY OK (context '{}')\n", expected);
        } else {
          fmt::print("VERIFY FAIL: signature is not valid for this payload/context\n");
        }
        return verdict.valid ? 0 : 2;
      });
}

}  // namespace tarnwell::cli
