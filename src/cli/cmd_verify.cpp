// verify: one file and its bundle, several pairs in one call, or a signed checksum list
// (cmd_manifest.cpp). Files are hashed as they are read, never held whole.
#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cmd_manifest.hpp"
#include "cmd_sign.hpp"
#include "input_file.hpp"
#include "name_arguments.hpp"
#include "payload_file.hpp"
#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_command.hpp"
#include "verification.hpp"

namespace tarnwell::cli {
namespace {

using contracts::SigningContext;
using contracts::TarnwellError;

constexpr std::string_view k_invalid = "signature is not valid for this payload/context";

VaultCommand verify_command(const VerifyArgs& args) {
  // Unlocked, the lookup checks the key record's seal: a record edited in the file is
  // refused instead of trusted.
  return {.unlock = args.unlock ? Unlock::Yes : Unlock::No};
}

// Opens the input and reads the bundle before going to the vault, so an unreadable file or a wrong
// context ends the command without run_on_vault being called. A negative verdict is status 2, not
// an error value.
Outcome verify_one(const Cli& cli, const VerifyArgs& args, SigningContext context) {
  TW_TRY_ASSIGN(InputFile input, InputFile::open(args.inputs.front(), k_payload_file_limit));
  TW_TRY_ASSIGN(const BundleClaims claims, read_bundle_file(args.sigs.front()));
  if (const auto mismatch = context_mismatch(claims, context)) {
    fmt::print("VERIFY FAIL: {}\n", *mismatch);
    return 2;
  }
  return run_on_vault(cli, verify_command(args), [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(KeyChooser keys, KeyChooser::make(args));
    TW_TRY_ASSIGN(const core::VerificationKey& key, keys.key_for(vault, claims));
    TW_TRY_ASSIGN(const bool valid, verify_file(input, key, context, claims.signature));
    // Warnings go to standard error whatever the verdict, and do not change the status.
    for (const std::string& warning : key.warnings) {
      fmt::print(stderr, "warning: {}\n", printable(warning));
    }
    if (valid) {
      fmt::print("VERIFY OK (context '{}')\n", contracts::to_wire(context));
    } else {
      fmt::print("VERIFY FAIL: {}\n", k_invalid);
    }
    return valid ? 0 : 2;
  });
}

// The verdict on one pair, or the reason there is none (an error, on the pair's own line).
FileResult verify_pair(core::Vault& vault, KeyChooser& keys, SigningContext context, const Path& input,
                       const Path& sig) {
  // Starts out as an error, so an early return from the lambda below needs to fill in only the
  // reason and code. Reaching a verdict overwrites the result.
  FileResult result{.path = input.string(), .ok = false, .result = "ERROR"};
  // The lambda confines early returns to this pair: a missing file becomes one ERROR entry, and
  // the caller goes on to the next pair.
  auto checked = [&]() -> std::expected<void, TarnwellError> {
    TW_TRY_ASSIGN(InputFile file, InputFile::open(input, k_payload_file_limit));
    TW_TRY_ASSIGN(const BundleClaims claims, read_bundle_file(sig));
    // A context mismatch is a verdict, so this returns success with ok still false and no error
    // code set.
    if (const auto mismatch = context_mismatch(claims, context)) {
      result.result = "VERIFY FAIL";
      result.reason = *mismatch;
      return {};
    }
    TW_TRY_ASSIGN(const core::VerificationKey& key, keys.key_for(vault, claims));
    TW_TRY_ASSIGN(const bool valid, verify_file(file, key, context, claims.signature));
    result.warnings = key.warnings;
    result.ok = valid;
    result.result = valid ? "VERIFY OK" : "VERIFY FAIL";
    if (!valid) {
      result.reason = std::string(k_invalid);
    }
    return {};
  }();
  if (!checked.has_value()) {
    result.reason = checked.error().message();
    result.code = std::string(contracts::code_name(checked.error().code()));
  }
  return result;
}

void print_pair(const FileResult& r, SigningContext context) {
  const std::string path = printable(r.path);
  for (const std::string& warning : r.warnings) {
    fmt::print(stderr, "{}: warning: {}\n", path, printable(warning));
  }
  if (r.ok) {
    // Matches the literal that verify_pair starts from; the two must change together, or errors
    // would print as failed verifications.
    fmt::print("{}: VERIFY OK (context '{}')\n", path, contracts::to_wire(context));
  } else if (r.result == "ERROR") {
    fmt::print("{}: error [{}]: {}\n", path, r.code.value_or(""), printable(r.reason.value_or("")));
  } else {
    fmt::print("{}: VERIFY FAIL: {}\n", path, r.reason.value_or(""));
  }
}

// Every pair is checked, whatever became of the pairs before it.
Outcome verify_many(const Cli& cli, const VerifyArgs& args, SigningContext context) {
  // All pairs share one run_on_vault call and one KeyChooser. If making the chooser fails, the
  // command ends before the first pair is looked at.
  return run_on_vault(cli, verify_command(args), [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(KeyChooser keys, KeyChooser::make(args));
    std::vector<FileResult> results;
    results.reserve(args.inputs.size());
    for (std::size_t i = 0; i < args.inputs.size(); ++i) {
      // Indexing sigs by the position in inputs relies on equal lengths. usage_problem in the
      // grammar ensures this: three --in with two --sig is refused as a usage error.
      results.push_back(verify_pair(vault, keys, context, args.inputs[i], args.sigs[i]));
      // Text appears pair by pair as the work goes on; JSON waits for the last pair, since the
      // results form a single array.
      if (!args.json) {
        print_pair(results.back(), context);
      }
    }
    if (args.json) {
      fmt::print("{}", file_results_json(results));
    }
    return verdict_status(results);
  });
}

}  // namespace

// Parses the context first, so an unknown one fails before a file or vault is touched. The
// manifest case must come before the others, because the grammar lets a manifest through with no
// --in at all.
Outcome run_verify(const Cli& cli, const VerifyArgs& args) {
  TW_TRY_ASSIGN(const SigningContext context, parse_context(args.context));
  if (args.manifest.has_value()) {
    return run_verify_manifest(cli, args, context);
  }
  // A single pair with --json takes the path for many, so JSON output is an array even for one
  // file.
  if (args.inputs.size() == 1 && !args.json) {
    return verify_one(cli, args, context);
  }
  return verify_many(cli, args, context);
}

}  // namespace tarnwell::cli
