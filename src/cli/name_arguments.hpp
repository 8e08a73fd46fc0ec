// The names the command line takes (key purposes, algorithms, export policies, signing
// contexts), each checked before the vault is opened so that a mistyped name costs no
// prompt.
#pragma once

#include <expected>
#include <string_view>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/purpose.hpp"

namespace tarnwell::cli {

// PurposeMismatch "unknown key purpose '…' (try: …)" for a name that is not a purpose.
[[nodiscard]] std::expected<contracts::KeyPurpose, contracts::TarnwellError> parse_purpose(std::string_view text);
// AlgorithmUnsupported "unknown algorithm '…' (ed25519, ecdsa_p256, x25519, ecdh_p256)".
[[nodiscard]] std::expected<contracts::Algorithm, contracts::TarnwellError> parse_algorithm(std::string_view text);
// ExportForbidden "unknown export policy '…' (non_exportable, encrypted_only, …)".
[[nodiscard]] std::expected<contracts::ExportPolicy, contracts::TarnwellError> parse_export_policy(
    std::string_view text);

// ContextNotPermitted "unknown signing context '…' (try: message, file, policy, …)".
[[nodiscard]] std::expected<contracts::SigningContext, contracts::TarnwellError> parse_context(std::string_view text);

}  // namespace tarnwell::cli
