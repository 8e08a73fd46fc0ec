// What the verify commands share: a bundle's claims held against the expected context, the
// key a bundle is checked with, and a file streamed through the check, never held whole.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"
#include "bundle.hpp"
#include "input_file.hpp"
#include "render.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/core/vault.hpp"

namespace tarnwell::cli {

// The bundle at `path` read and parsed: the errors of read_bounded_file (with the bundle
// limit) and of read_bundle.
[[nodiscard]] std::expected<BundleClaims, contracts::TarnwellError> read_bundle_file(const Path& path);

// The reason a bundle made for another context fails ("bundle was created for context '…',
// expected '…'", the claim escaped), or nothing when it claims none or `expected`.
[[nodiscard]] std::optional<std::string> context_mismatch(const BundleClaims& claims,
                                                          contracts::SigningContext expected);

// The key each bundle of one verify command is checked with: --key, else --pub-file, else
// the key id the bundle names. Each key is looked up once per command.
class KeyChooser final {
 public:
  // Reads --pub-file, if given: the errors of read_public_key_file.
  [[nodiscard]] static std::expected<KeyChooser, contracts::TarnwellError> make(const VerifyArgs& args);

  // Errors: KeyNotFound "no --key/--pub-file, and bundle has no key_id"; those of
  // KeyRef::parse and Vault::verification_key.
  [[nodiscard]] std::expected<std::reference_wrapper<const core::VerificationKey>, contracts::TarnwellError> key_for(
      core::Vault& vault, const BundleClaims& claims);

 private:
  std::optional<std::string> m_key;
  std::optional<std::vector<std::uint8_t>> m_public_key;
  std::map<std::string, core::VerificationKey> m_found;  // by reference text; "" for --pub-file
};

// Reads `file` to its end through a check of `signature` under `context`; true when the
// signature is valid for its contents. Errors: those of InputFile::stream.
[[nodiscard]] std::expected<bool, contracts::TarnwellError> verify_file(InputFile& file,
                                                                       const core::VerificationKey& key,
                                                                       contracts::SigningContext context,
                                                                       std::span<const std::uint8_t> signature);

// The exit status of a command that checked several files: 0 when every one is OK, 1 when
// one could not be checked at all ("ERROR"), 2 when each was checked and one failed.
[[nodiscard]] int verdict_status(const std::vector<FileResult>& results);

}  // namespace tarnwell::cli
