// The signature bundle file between sign and verify: the pretty JSON of a SignatureBundle,
// where it goes by default, and the three members that verification reads back.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/core/types.hpp"

namespace tarnwell::cli {

// The largest bundle file that verify reads.
inline constexpr std::uint64_t k_bundle_file_limit = 1'048'576;

// Two-space indented JSON with the members v, algorithm, context, key_id, fingerprint,
// signature_b64 (the signature in standard base64 with padding) and created_at in that
// order, and no line feed after the closing brace.
[[nodiscard]] std::string bundle_json(const core::SignatureBundle& bundle);

// The bundle path for an input without --out: the extension of the last component replaced
// by "wellmark" (doc.txt → doc.wellmark, archive.tar.gz → archive.tar.wellmark), or
// ".wellmark" appended where there is none (notes, .profile); the directory is kept.
[[nodiscard]] Path default_bundle_path(const Path& input);

// What verification takes from a bundle; every other member is ignored.
struct BundleClaims {
  std::vector<std::uint8_t> signature;
  std::optional<std::string> context;  // present when the member is a string
  std::optional<std::string> key_id;   // likewise
};

// Reads a bundle file's contents. SignatureInvalid with "signature bundle is not valid
// JSON", "bundle missing signature_b64" (not an object, or the member is absent or not a
// string) or "signature is not valid base64" (strict: padding required, no white space).
[[nodiscard]] std::expected<BundleClaims, contracts::TarnwellError> read_bundle(std::span<const std::uint8_t> text);

}  // namespace tarnwell::cli
