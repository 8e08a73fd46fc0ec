/*
 * Signs one file, several files, or a checksum list of files, as chosen by run_sign from the
 * arguments. The single and the batch path both refuse harmful output paths before they call
 * run_on_vault, and parse the key reference inside its callback. A single bundle is written
 * directly; a batch stages its bundles while sign_batch runs and moves them into place afterwards.
 * A batch that stops early still delivers the bundles signed up to that point, then returns an
 * error.
 */
#include "cmd_sign.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "bundle.hpp"
#include "cmd_manifest.hpp"
#include "input_file.hpp"
#include "name_arguments.hpp"
#include "output_path.hpp"
#include "payload_file.hpp"
#include "render.hpp"
#include "staged_file.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"
#include "vault_command.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::SigningContext;
using contracts::TarnwellError;

TarnwellError overwrites_input(const Path& out) {
  return TarnwellError::make(
      ErrorCode::OperationCancelled,
      fmt::format("the signature bundle would overwrite the input file {} \u2014 choose another path with --out",
                  out.string()));
}

// An error met with one file of several, named after the file.
TarnwellError about_file(const Path& path, const TarnwellError& error) {
  return TarnwellError::make(error.code(), fmt::format("{}: {}", path.string(), error.message()));
}

// front() needs at least one input. Path checks and the start of the payload reading come before
// the vault, so that their failures are reported without unlocking it.
Outcome sign_one(const Cli& cli, const SignArgs& args, SigningContext context) {
  const Path& input = args.inputs.front();
  const Path out = args.out.value_or(default_bundle_path(input));
  if (names_same_file(input, out)) {
    return std::unexpected(overwrites_input(out));
  }
  TW_TRY(refuse_vault_files_as_out(cli, out, "signature bundle"));
  TW_TRY_ASSIGN(PayloadReading reading, PayloadReading::start(input, context));
  return run_on_vault(cli, {}, [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    // Collects the reading begun above; an error that shows up only now still ends the command
    // before anything is signed.
    TW_TRY_ASSIGN(const core::Payload payload, reading.payload());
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

// The bundle path of every input, once each has been found a readable regular file within
// the payload limit, and no bundle would land on an input, on the vault or on another
// bundle: all of it before the passphrase is asked for.
std::expected<std::vector<Path>, TarnwellError> checked_bundle_paths(const Cli& cli, const std::vector<Path>& inputs) {
  FileSet input_files;
  // All inputs are gathered before the first bundle path is tested, because a bundle may also land
  // on an input that comes later in the list.
  for (const Path& input : inputs) {
    input_files.add(input);
  }
  std::vector<Path> outs;
  outs.reserve(inputs.size());
  FileSet bundles;
  for (const Path& input : inputs) {
    Path out = default_bundle_path(input);
    if (input_files.contains(out)) {
      return std::unexpected(overwrites_input(out));
    }
    TW_TRY(refuse_vault_files_as_out(cli, out, "signature bundle"));
    // Tested before the path is added, or each bundle would collide with itself. An input given
    // twice is refused here too, as both mentions lead to the same default path.
    if (bundles.contains(out)) {
      return std::unexpected(TarnwellError::make(
          ErrorCode::OperationCancelled,
          fmt::format("two inputs would have their signature bundles written to {} \u2014 sign one of them on its "
                      "own with --out",
                      out.string())));
    }
    bundles.add(out);
    outs.push_back(std::move(out));
  }
  // A pass of its own, run once all output paths are accepted. The files are opened just for the
  // check and read again when their turn to be signed comes.
  for (const Path& input : inputs) {
    auto opened = InputFile::open(input, k_payload_file_limit);
    if (!opened.has_value()) {
      return std::unexpected(about_file(input, opened.error()));
    }
    if (!opened->is_regular()) {
      return std::unexpected(about_file(input, TarnwellError::make(ErrorCode::StorageFailure, "file I/O: not a regular file")));
    }
  }
  return outs;
}

// Several inputs under one unlock. Each bundle is staged beside its input as it is made and
// put in place only once the batch, its "signed" events included, is on record; a batch
// that fails to be recorded leaves no bundle behind.
Outcome sign_many(const Cli& cli, const SignArgs& args, SigningContext context) {
  TW_TRY_ASSIGN(const std::vector<Path> outs, checked_bundle_paths(cli, args.inputs));
  return run_on_vault(cli, {}, [&](core::Vault& vault, PassphraseReader&, auto) -> Outcome {
    TW_TRY_ASSIGN(const core::KeyRef ref, core::KeyRef::parse(args.key));
    // Holds the one payload being signed. `read` fills it and returns a reference to it, and
    // `keep` takes its size, so each bundle must be kept before the next file is read.
    std::optional<core::Payload> current;
    std::vector<std::size_t> sizes;
    std::vector<StagedFile> staged;
    std::optional<core::SignatureBundle> last;
    const auto read = [&](std::size_t index) -> std::expected<std::reference_wrapper<const core::Payload>, TarnwellError> {
      // Drops the previous payload first, so that two files are never held in memory together.
      current.reset();
      auto payload = read_payload_file(args.inputs[index], context);
      if (!payload.has_value()) {
        return std::unexpected(payload.error());
      }
      current.emplace(*std::move(payload));
      return std::cref(*current);
    };
    const auto keep = [&](std::size_t index, const core::SignatureBundle& bundle) -> std::expected<void, TarnwellError> {
      TW_TRY_ASSIGN(StagedFile file, StagedFile::write(outs[index], bundle_json(bundle), StagedFile::Access::Ordinary,
                                                       StagedFile::Durability::Cached));
      // `staged` and `sizes` grow together, one entry per signed file. The loop below pairs entry
      // i with input i, which relies on the files being signed in order from index 0.
      staged.push_back(std::move(file));
      sizes.push_back(current->size());
      last = bundle;
      return {};
    };
    TW_TRY_ASSIGN(const core::SignBatchOutcome outcome, vault.sign_batch(ref, context, args.inputs.size(), read, keep));
    // Runs before the test of outcome.stopped, so files signed ahead of a stop keep their bundles.
    for (std::size_t i = 0; i < outcome.signed_count; ++i) {
      TW_TRY(staged[i].put_in_place());
      fmt::print("{}: signed {} bytes under context '{}' \u2192 {}\n", args.inputs[i].string(), sizes[i],
                 contracts::to_wire(context), outs[i].string());
    }
    // Empty when not a single file was signed, and then there is no key to name.
    if (last.has_value()) {
      fmt::print("key: {} ({})\n", printable(last->key_id), printable(last->fingerprint));
    }
    if (outcome.stopped.has_value()) {
      // The count of signed files is also the index of the one that stopped the batch. With five
      // inputs and signed_count 2, inputs 0 and 1 have their bundles, inputs[2] is named, and the
      // message says 2 of 5.
      const Path& stopper = args.inputs[outcome.signed_count];
      return std::unexpected(TarnwellError::make(
          outcome.stopped->code(),
          fmt::format("{}: {} \u2014 the batch stopped there, {} of {} files signed", stopper.string(),
                      outcome.stopped->message(), outcome.signed_count, args.inputs.size())));
    }
    return 0;
  });
}

}  // namespace

Outcome run_sign(const Cli& cli, const SignArgs& args) {
  TW_TRY_ASSIGN(const SigningContext context, parse_context(args.context));
  // Contexts reserved for the vault are refused here, ahead of all three ways of signing, so none
  // of them has to test for it.
  if (contracts::reserved_for_vault(context)) {
    return std::unexpected(contracts::reserved_context_error(context));
  }
  // Tested before the number of inputs: with --manifest, several files still lead to one signature
  // over their list and not to a batch.
  if (args.manifest.has_value()) {
    return run_sign_manifest(cli, args, context);
  }
  if (args.inputs.size() > 1) {
    return sign_many(cli, args, context);
  }
  return sign_one(cli, args, context);
}

}  // namespace tarnwell::cli
