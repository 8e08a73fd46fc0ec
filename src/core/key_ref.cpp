/*
 * Sorts a textual key reference into id or fingerprint by prefix alone, keeping the whole text:
 * key_ by itself parses, and other prefixes give KeyNotFound.
 */
#include <string_view>

#include "tarnwell/core/types.hpp"

namespace tarnwell::core {

std::expected<KeyRef, contracts::TarnwellError> KeyRef::parse(std::string_view text) {
  if (text.starts_with("key_")) {
    return KeyRef{Kind::Id, std::string(text)};
  }
  if (text.starts_with("sha256:")) {
    return KeyRef{Kind::Fingerprint, std::string(text)};
  }
  return std::unexpected(contracts::TarnwellError::make(
      contracts::ErrorCode::KeyNotFound,
      "key reference must be a key id (key_\u2026) or fingerprint (sha256:\u2026)"));
}

}  // namespace tarnwell::core
