/*
 * Signs many files through one SHA-256 checksum list, and verifies such a list together with the
 * files it names. Signing works out the listed names, checks the paths, hashes the inputs, signs
 * the text of the list as a single payload, and only then puts the list and its bundle in place.
 * Verification goes the other way: first the context claimed by the bundle, then the signature
 * over the list, then the parsing, and last the digest of each listed file. A later stage runs
 * only if the earlier ones passed, so no file name is taken from a list whose signature has not
 * verified.
 */
#include "cmd_manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bundle.hpp"
#include "checksum_list.hpp"
#include "input_file.hpp"
#include "output_path.hpp"
#include "payload_file.hpp"
#include "render.hpp"
#include "report.hpp"
#include "staged_file.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"
#include "vault_command.hpp"
#include "verification.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::SigningContext;
using contracts::TarnwellError;

TarnwellError cancelled(std::string message) {
  return TarnwellError::make(ErrorCode::OperationCancelled, std::move(message));
}

// The SHA-256 of a whole file, read once in pieces.
std::expected<checksums::Digest, TarnwellError> digest_of(const Path& path) {
  TW_TRY_ASSIGN(InputFile file, InputFile::open(path, k_no_limit));
  crypto::hash::Sha256 hasher;
  // A failed read returns here, before finish(), so a partly read file never yields a digest.
  TW_TRY(file.stream([&hasher](std::span<const std::uint8_t> piece) -> std::expected<void, TarnwellError> {
    hasher.update(piece);
    return {};
  }));
  return hasher.finish();
}

// Nothing may be written over an input, the vault, or the list and its bundle over each
// other; every input must be a readable regular file. Checked before the passphrase.
std::expected<void, TarnwellError> check_manifest_paths(const Cli& cli, const SignArgs& args, const Path& out) {
  // Callers must have made sure that --manifest was given, as the optional is dereferenced
  // unchecked.
  const Path& list = *args.manifest;
  FileSet inputs;
  for (const Path& input : args.inputs) {
    inputs.add(input);
  }
  // With --manifest set to one of the inputs, the list would replace the very file whose digest it
  // records.
  if (inputs.contains(list)) {
    return std::unexpected(cancelled(fmt::format(
        "the manifest would overwrite the input file {} \u2014 choose another path with --manifest", list.string())));
  }
  // Here both outputs share one path, and the bundle would replace the list it signs.
  if (names_same_file(list, out)) {
    return std::unexpected(cancelled(fmt::format(
        "the signature bundle would overwrite the manifest {} \u2014 choose another path with --out", out.string())));
  }
  if (inputs.contains(out)) {
    return std::unexpected(cancelled(fmt::format(
        "the signature bundle would overwrite the input file {} \u2014 choose another path with --out", out.string())));
  }
  TW_TRY(refuse_vault_files_as_out(cli, list, "manifest"));
  TW_TRY(refuse_vault_files_as_out(cli, out, "signature bundle"));
  for (const Path& input : args.inputs) {
    // Opened only to find out now whether it can be read; the contents are hashed later through a
    // new open, so that step has to handle failures of its own.
    auto opened = InputFile::open(input, k_no_limit);
    if (!opened.has_value() || !opened->is_regular()) {
      // Both kinds of failure become one error here, so that the code is kept and the path put in
      // front of the message.
      const TarnwellError error = opened.has_value()
                                      ? TarnwellError::make(ErrorCode::StorageFailure, "file I/O: not a regular file")
                                      : opened.error();
      return std::unexpected(TarnwellError::make(error.code(), fmt::format("{}: {}", input.string(), error.message())));
    }
  }
  return {};
}

}  // namespace

// Names and paths are settled before run_on_vault is called; hashing, staging and signing happen
// inside its callback. `names` runs parallel to args.inputs, and the list keeps the order of the
// command line.
Outcome run_sign_manifest(const Cli& cli, const SignArgs& args, SigningContext context) {
  const Path& list = *args.manifest;
  std::vector<std::string> names;
  names.reserve(args.inputs.size());
  for (const Path& input : args.inputs) {
    // An input with no name relative to the list's directory could not be found again by
    // verification, which resolves each name from where the list lies.
    std::optional<std::string> name = checksums::listed_name(list, input);
    if (!name.has_value()) {
      print_usage_error(fmt::format("--in {} lies outside the directory of --manifest {}: a checksum list names its "
                                    "files from where it lies",
                                    input.string(), list.string()));
      // Returned as a status and not as an error, because the message has already been printed.
      return k_usage_status;
    }
    names.push_back(*std::move(name));
  }
  const Path out = args.out.value_or(default_bundle_path(list));
  TW_TRY(check_manifest_paths(cli, args, out));

  return run_on_vault(cli, {}, [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const core::KeyRef ref, core::KeyRef::parse(args.key));
    std::string text;
    for (std::size_t i = 0; i < args.inputs.size(); ++i) {
      // Tested by hand instead of with the macro, so that the error can name the file that failed.
      auto digest = digest_of(args.inputs[i]);
      if (!digest.has_value()) {
        return std::unexpected(TarnwellError::make(
            digest.error().code(), fmt::format("{}: {}", args.inputs[i].string(), digest.error().message())));
      }
      text += checksums::line(*digest, names[i]);
    }
    // The list and its bundle appear together, and only once the signing is on record.
    TW_TRY_ASSIGN(StagedFile staged_list,
                  StagedFile::write(list, text, StagedFile::Access::Ordinary, StagedFile::Durability::Cached));
    // Built from the same text that was staged above, so the signature covers exactly the bytes of
    // the list on disk.
    const core::Payload payload = core::Payload::copy_of(
        context, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::optional<StagedFile> staged_bundle;
    std::optional<core::SignatureBundle> made;
    // A batch of one: the first lambda returns the list's payload whatever the index, and the
    // second stages the finished bundle and keeps a copy for the summary.
    TW_TRY_ASSIGN(
        const core::SignBatchOutcome outcome,
        vault.sign_batch(
            ref, context, 1, [&payload](std::size_t) { return std::cref(payload); },
            [&](std::size_t, const core::SignatureBundle& bundle) -> std::expected<void, TarnwellError> {
              TW_TRY_ASSIGN(StagedFile file, StagedFile::write(out, bundle_json(bundle), StagedFile::Access::Ordinary,
                                                               StagedFile::Durability::Cached));
              staged_bundle.emplace(std::move(file));
              made = bundle;
              return {};
            }));
    // Returning here leaves both staged files out of place, so neither the list nor the bundle
    // appears at its final path.
    if (outcome.stopped.has_value()) {
      return std::unexpected(*outcome.stopped);
    }
    TW_TRY(staged_list.put_in_place());
    // The dereference relies on sign_batch having called the second lambda whenever it reports no
    // stop; the same holds for `made` below.
    TW_TRY(staged_bundle->put_in_place());
    fmt::print("manifest: {} ({} files, SHA-256)\n", list.string(), args.inputs.size());
    fmt::print("signed {} bytes under context '{}'\n", payload.size(), contracts::to_wire(context));
    fmt::print("key: {} ({})\n", printable(made->key_id), printable(made->fingerprint));
    fmt::print("signature bundle: {}\n", out.string());
    return 0;
  });
}

namespace {

// Warnings go to stderr and the verdict to stdout, so the output keeps one line for the signature
// even when the key carries warnings.
void print_signature(const FileResult& signature, SigningContext context) {
  for (const std::string& warning : signature.warnings) {
    fmt::print(stderr, "{}: warning: {}\n", printable(signature.path), printable(warning));
  }
  if (signature.ok) {
    fmt::print("{}: VERIFY OK (context '{}')\n", printable(signature.path), contracts::to_wire(context));
  } else {
    fmt::print("{}: VERIFY FAIL: {}\n", printable(signature.path), signature.reason.value_or(""));
  }
}

// Every file the list names, read and hashed in turn, its line printed (unless `quiet`) as
// `sha256sum -c` prints it, with its closing warnings. `list` is where the list lies.
std::vector<FileResult> check_listed(const Path& list, const std::vector<checksums::Listed>& listed, bool quiet) {
  std::vector<FileResult> files;
  std::size_t unread = 0;
  std::size_t mismatched = 0;
  for (const checksums::Listed& entry : listed) {
    // Each entry starts out as FAILED and is changed only by a better or more exact finding, so a
    // mismatch needs nothing but its count. The reference stays valid for this round only, since
    // the next emplace_back may move the elements.
    FileResult& r = files.emplace_back(FileResult{.path = entry.name, .ok = false, .result = "FAILED"});
    const auto digest = digest_of(checksums::listed_path(list, entry.name));
    if (!digest.has_value()) {
      // A file that cannot be read is recorded and the loop goes on. For three files, one missing
      // and one altered, the result has three entries, unread is 1 and mismatched is 1, and both
      // warnings appear.
      r.result = "FAILED open or read";
      r.reason = digest.error().message();
      ++unread;
    } else if (*digest == entry.digest) {
      r.ok = true;
      r.result = "OK";
    } else {
      ++mismatched;
    }
    if (!quiet) {
      fmt::print("{}: {}\n", printable(r.path), r.result);
    }
  }
  if (!quiet && unread > 0) {
    fmt::print(stderr, "WARNING: {} listed {} could not be read\n", unread, unread == 1 ? "file" : "files");
  }
  if (!quiet && mismatched > 0) {
    fmt::print(stderr, "WARNING: {} computed {} did NOT match\n", mismatched, mismatched == 1 ? "checksum" : "checksums");
  }
  return files;
}

}  // namespace

// Gives status 0 only if the signature and every listed file check out, and 2 when one of those
// checks fails; a list or bundle that cannot be read is returned as an error instead.
Outcome run_verify_manifest(const Cli& cli, const VerifyArgs& args, SigningContext context) {
  const Path& list = *args.manifest;
  // Read once and kept: the signature is checked over this payload and the names are parsed from
  // it, so a change to the list on disk in between has no effect.
  TW_TRY_ASSIGN(const core::Payload payload, read_payload_file(list, context));
  TW_TRY_ASSIGN(const BundleClaims claims, read_bundle_file(args.sigs.front()));
  // The list's own signature first, then one result per file it names.
  FileResult signature{.path = list.string(), .ok = false, .result = "VERIFY FAIL"};
  std::vector<FileResult> files;
  // Ends every path that reaches a verdict. With --json it prints a single array with the
  // signature's result in front. In text mode it prints the signature only while `files` is empty,
  // because once there are file results that line has already been printed.
  const auto finish = [&](int status) -> Outcome {
    if (args.json) {
      files.insert(files.begin(), signature);
      fmt::print("{}", file_results_json(files));
    } else if (files.empty()) {
      print_signature(signature, context);
    }
    return status;
  };
  // Settled from the bundle's claims alone, without involving the vault.
  if (const auto mismatch = context_mismatch(claims, context)) {
    signature.reason = *mismatch;
    return finish(2);
  }

  return run_on_vault(cli, {.unlock = args.unlock ? Unlock::Yes : Unlock::No},
                      [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(KeyChooser keys, KeyChooser::make(args));
    TW_TRY_ASSIGN(const core::VerificationKey& key, keys.key_for(vault, claims));
    signature.ok = key.key.verify(payload.framed(), claims.signature).has_value();
    // Set whatever the verdict, so a signature that fails still shows the warnings about its key.
    signature.warnings = key.warnings;
    signature.result = signature.ok ? "VERIFY OK" : "VERIFY FAIL";
    if (!signature.ok) {
      // Not one name of a list whose signature fails is read, let alone called OK.
      signature.reason = "signature is not valid for this payload/context";
      return finish(2);
    }
    // Printed ahead of the file checks so that the signature's verdict comes before their lines;
    // JSON output waits for finish().
    if (!args.json) {
      print_signature(signature, context);
    }
    const std::string_view text(reinterpret_cast<const char*>(payload.bytes().data()), payload.bytes().size());
    const auto listed = checksums::parse(text);
    // An empty list must count as a failure: all_of is true for an empty range, so it would
    // otherwise end in status 0 with nothing checked.
    if (!listed.has_value() || listed->empty()) {
      const std::string reason = listed.has_value()
                                     ? std::string("no properly formatted SHA256 checksum lines found")
                                     : fmt::format("line {}: improperly formatted SHA256 checksum line", listed.error());
      // Filed under the list's own path. It also makes `files` non-empty, which keeps finish()
      // from printing the signature line a second time.
      files.push_back({.path = list.string(), .ok = false, .result = "FAILED", .reason = reason});
      if (!args.json) {
        fmt::print("{}: FAILED: {}\n", printable(list.string()), reason);
      }
      return finish(2);
    }
    // JSON mode silences the per-file lines, so that standard output holds nothing but the array.
    files = check_listed(list, *listed, args.json);
    const bool all_ok = std::ranges::all_of(files, [](const FileResult& r) { return r.ok; });
    return finish(all_ok ? 0 : 2);
  });
}

}  // namespace tarnwell::cli
