#include "signing_key_file.hpp"

#include <string>
#include <string_view>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/pem_text.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

std::expected<std::vector<std::uint8_t>, TarnwellError> public_key_bytes(std::span<const std::uint8_t> contents) {
  const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (core::opens_as_pem(text)) {
    TW_TRY_ASSIGN(const core::PemDocument pem, core::read_pem(text, core::PemFrame::Lenient));
    return std::vector<std::uint8_t>(pem.der.begin(), pem.der.end());
  }
  // `keys export-public` prints its base64 on one line; saved by a shell redirect, the line
  // end comes along and must not turn the key into "DER" that no reader accepts.
  std::string_view trimmed = text;
  while (trimmed.ends_with('\n') || trimmed.ends_with('\r')) {
    trimmed.remove_suffix(1);
  }
  if (auto decoded = crypto::base64::decode(trimmed)) {
    return std::move(*decoded);
  }
  return std::vector<std::uint8_t>(contents.begin(), contents.end());
}

std::expected<std::vector<std::uint8_t>, TarnwellError> read_public_key_file(const Path& path) {
  TW_TRY_ASSIGN(const std::vector<std::uint8_t> contents, read_bounded_file(path, k_public_key_file_limit));
  return public_key_bytes(contents);
}

}  // namespace tarnwell::cli
