/*
 * Turns the text of a command-line name into its contracts enum value by handing it to the
 * matching contracts parser, and turns a failed lookup into an error that quotes the text as
 * typed. The four functions share no state and differ in the parser they call, the error code and
 * the names they suggest.
 */
#include "name_arguments.hpp"

#include <fmt/format.h>

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

std::expected<contracts::KeyPurpose, TarnwellError> parse_purpose(std::string_view text) {
  if (const auto purpose = contracts::parse_key_purpose(text)) {
    return *purpose;
  }
  return std::unexpected(TarnwellError::make(
      ErrorCode::PurposeMismatch,
      fmt::format("unknown key purpose '{}' (try: message_signing, policy_signing, key_agreement, "
                  "envelope_encryption, \u2026)",
                  text)));
}

std::expected<contracts::Algorithm, TarnwellError> parse_algorithm(std::string_view text) {
  if (const auto algorithm = contracts::parse_algorithm(text)) {
    return *algorithm;
  }
  // Unlike the other three messages, this list has no ellipsis and so reads as complete; a newly
  // accepted algorithm name has to be added here by hand.
  return std::unexpected(TarnwellError::make(
      ErrorCode::AlgorithmUnsupported, fmt::format("unknown algorithm '{}' (ed25519, ecdsa_p256, x25519, ecdh_p256)", text)));
}

std::expected<contracts::ExportPolicy, TarnwellError> parse_export_policy(std::string_view text) {
  if (const auto policy = contracts::parse_export_policy(text)) {
    return *policy;
  }
  return std::unexpected(TarnwellError::make(
      ErrorCode::ExportForbidden, fmt::format("unknown export policy '{}' (non_exportable, encrypted_only, \u2026)", text)));
}

std::expected<contracts::SigningContext, TarnwellError> parse_context(std::string_view text) {
  if (const auto context = contracts::parse_signing_context(text)) {
    return *context;
  }
  // The names listed are hints kept apart from the lookup, so changing them does not change what
  // is accepted.
  return std::unexpected(TarnwellError::make(
      ErrorCode::ContextNotPermitted,
      fmt::format("unknown signing context '{}' (try: message, file, policy, update_manifest, webhook, "
                  "authentication_challenge, \u2026)",
                  text)));
}

}  // namespace tarnwell::cli
