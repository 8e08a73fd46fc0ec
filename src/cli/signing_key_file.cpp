#include "signing_key_file.hpp"

#include <string>
#include <string_view>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/contracts/utf8.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

namespace {

constexpr std::string_view k_pem_opening = "-----BEGIN";

std::expected<std::vector<std::uint8_t>, TarnwellError> pem_body(std::string_view text) {
  if (!contracts::is_valid_utf8(text)) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM is not UTF-8"));
  }
  std::string body;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!line.starts_with("-----")) {
      body += line;
    }
    start = end + 1;
  }
  auto der = crypto::base64::decode(body);
  if (!der.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM body is not valid base64"));
  }
  return std::move(*der);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TarnwellError> public_key_bytes(std::span<const std::uint8_t> contents) {
  const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  if (text.starts_with(k_pem_opening)) {
    return pem_body(text);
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
