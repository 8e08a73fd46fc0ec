#include "tarnwell/core/pem_text.hpp"

#include <optional>

#include "tarnwell/contracts/utf8.hpp"
#include "tarnwell/crypto/base64.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;

namespace {

constexpr std::string_view k_begin = "-----BEGIN ";
constexpr std::string_view k_end = "-----END ";
constexpr std::string_view k_dashes = "-----";

bool is_pem_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Takes the next line off the front of `rest`, without its LF and a CR before it.
std::string_view next_line(std::string_view& rest) {
  const std::size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (lf != std::string_view::npos && line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

struct BeginLine {
  std::optional<std::string_view> label;  // absent without "-----BEGIN <label>-----"
  std::string_view after;                  // what follows the label's closing dashes
};

BeginLine read_begin_line(std::string_view line) {
  if (!line.starts_with(k_begin)) {
    return {};
  }
  const std::size_t close = line.find(k_dashes, k_begin.size());
  if (close == std::string_view::npos || close == k_begin.size() ||
      line.substr(k_begin.size(), close - k_begin.size()).find('\r') != std::string_view::npos) {
    return {};
  }
  return {line.substr(k_begin.size(), close - k_begin.size()), line.substr(close + k_dashes.size())};
}

void append_body(crypto::SecretBytes& body, std::string_view line, PemFrame frame) {
  for (const char c : line) {
    if (frame == PemFrame::Lenient || !is_pem_space(c)) {
      body.push_back(static_cast<std::uint8_t>(c));
    }
  }
}

}  // namespace

bool opens_as_pem(std::string_view text) { return text.starts_with(k_begin.substr(0, k_begin.size() - 1)); }

namespace {

// The whole frame: the label is what stands between "-----BEGIN " and the next dashes, and
// the body runs to the first "-----END <label>-----" after it, on a line of its own or not.
std::expected<PemDocument, TarnwellError> read_whole(std::string_view text) {
  const std::size_t label_end = text.starts_with(k_begin) ? text.find(k_dashes, k_begin.size()) : std::string_view::npos;
  if (label_end == std::string_view::npos) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
  }
  const std::string_view label = text.substr(k_begin.size(), label_end - k_begin.size());
  if (label.empty() || label.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
  }
  const std::size_t body_start = label_end + k_dashes.size();
  const std::size_t body_end = text.find(std::string(k_end).append(label).append(k_dashes), body_start);
  if (body_end == std::string_view::npos) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
  }
  // The joined body may be a private key's base64: it stays in zeroing memory.
  crypto::SecretBytes body;
  append_body(body, text.substr(body_start, body_end - body_start), PemFrame::Whole);
  auto der = crypto::base64::decode_secret(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!der.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM body is not valid base64"));
  }
  return PemDocument{std::string(label), std::move(*der)};
}

// The lenient frame, line by line: no END line needed, and any line of dashes is frame.
std::expected<PemDocument, TarnwellError> read_lenient(std::string_view text) {
  std::string_view rest = text;
  const BeginLine begin = read_begin_line(next_line(rest));
  crypto::SecretBytes body;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (!line.starts_with(k_dashes)) {
      append_body(body, line, PemFrame::Lenient);
    }
  }
  auto der = crypto::base64::decode_secret(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!der.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM body is not valid base64"));
  }
  return PemDocument{std::string(begin.label.value_or(std::string_view())), std::move(*der)};
}

}  // namespace

std::expected<PemDocument, TarnwellError> read_pem(std::string_view text, PemFrame frame) {
  if (!contracts::is_valid_utf8(text)) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM is not UTF-8"));
  }
  return frame == PemFrame::Whole ? read_whole(text) : read_lenient(text);
}

}  // namespace tarnwell::core
