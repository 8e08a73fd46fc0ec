/*
 * Provides the stages of checking a signed file against its bundle. The claims that
 * read_bundle_file returns are what context_mismatch compares and what KeyChooser::key_for may
 * take a key id from; the key found there is what verify_file streams a file against, and
 * verdict_status folds the collected results into one exit status. Only KeyChooser keeps state
 * between calls, a cache of the keys it has looked up.
 */
#include "verification.hpp"

#include <fmt/format.h>

#include <tuple>

#include "render.hpp"
#include "signing_key_file.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

std::expected<BundleClaims, TarnwellError> read_bundle_file(const Path& path) {
  TW_TRY_ASSIGN(const std::vector<std::uint8_t> text, read_bounded_file(path, k_bundle_file_limit));
  return read_bundle(text);
}

std::optional<std::string> context_mismatch(const BundleClaims& claims, contracts::SigningContext expected) {
  const std::string_view wire = contracts::to_wire(expected);
  if (!claims.context.has_value() || *claims.context == wire) {
    return std::nullopt;
  }
  // The bundle is outside input: its text must not be able to draw a verdict of its own.
  return fmt::format("bundle was created for context '{}', expected '{}'", printable(*claims.context), wire);
}

std::expected<KeyChooser, TarnwellError> KeyChooser::make(const VerifyArgs& args) {
  KeyChooser chooser;
  chooser.m_key = args.key;
  // With --key given, the public key file is not even read, so an unreadable one causes no error
  // then.
  if (!args.key.has_value() && args.pub_file.has_value()) {
    TW_TRY_ASSIGN(chooser.m_public_key, read_public_key_file(*args.pub_file));
  }
  return chooser;
}

std::expected<std::reference_wrapper<const core::VerificationKey>, TarnwellError> KeyChooser::key_for(
    core::Vault& vault, const BundleClaims& claims) {
  std::optional<std::string> reference = m_key;
  if (!reference.has_value() && !m_public_key.has_value()) {
    if (!claims.key_id.has_value()) {
      return std::unexpected(
          TarnwellError::make(ErrorCode::KeyNotFound, "no --key/--pub-file, and bundle has no key_id"));
    }
    reference = claims.key_id;
  }
  // The empty slot stands for the --pub-file key. It cannot be confused with an empty reference,
  // because m_public_key is set only when m_key is not, and then no bundle's key id is consulted.
  const std::string slot = reference.value_or("");
  if (const auto found = m_found.find(slot); found != m_found.end()) {
    return std::cref(found->second);
  }
  std::optional<core::KeyRef> ref;
  std::optional<std::span<const std::uint8_t>> public_key;
  if (reference.has_value()) {
    TW_TRY_ASSIGN(ref, core::KeyRef::parse(*reference));
  } else {
    public_key = *m_public_key;
  }
  TW_TRY_ASSIGN(core::VerificationKey key, vault.verification_key(ref, public_key));
  // Map nodes stay where they are when others are added, so references handed out earlier remain
  // valid while the chooser lives.
  return std::cref(m_found.emplace(slot, std::move(key)).first->second);
}

std::expected<bool, TarnwellError> verify_file(InputFile& file, const core::VerificationKey& key,
                                               contracts::SigningContext context,
                                               std::span<const std::uint8_t> signature) {
  crypto::sign::StreamingVerifier check = key.begin(context, signature);
  TW_TRY(file.stream([&check](std::span<const std::uint8_t> piece) -> std::expected<void, TarnwellError> {
    // Past the framing cap the verdict is already "not valid"; the file is still read to its
    // end, so that one too large to verify is refused as it always was.
    std::ignore = check.update(piece);
    return {};
  }));
  // An error from finish becomes false, a verdict; only a failure while streaming the file reaches
  // the caller as an error.
  return std::move(check).finish().has_value();
}

int verdict_status(const std::vector<FileResult>& results) {
  int status = 0;
  for (const FileResult& r : results) {
    // "ERROR" outranks a failed check wherever it stands: a failed result followed by an "ERROR"
    // sets 2 first and then returns 1. An empty list gives 0.
    if (r.result == "ERROR") {
      return 1;
    }
    if (!r.ok) {
      status = 2;
    }
  }
  return status;
}

}  // namespace tarnwell::cli
