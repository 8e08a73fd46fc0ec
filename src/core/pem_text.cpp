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

std::expected<PemDocument, TarnwellError> read_pem(std::string_view text, PemFrame frame) {
  if (!contracts::is_valid_utf8(text)) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM is not UTF-8"));
  }
  std::string_view rest = text;
  const BeginLine begin = read_begin_line(next_line(rest));
  // The joined body may be a private key's base64: it stays in zeroing memory.
  crypto::SecretBytes body;
  if (frame == PemFrame::Whole) {
    append_body(body, begin.after, frame);
  }
  std::optional<std::string_view> closing;
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.starts_with(k_dashes)) {
      if (frame == PemFrame::Whole) {
        closing = line;
        break;
      }
      continue;  // lenient: any line of dashes is frame, wherever it stands
    }
    append_body(body, line, frame);
  }
  if (frame == PemFrame::Whole) {
    const bool framed = begin.label.has_value() && closing.has_value() && closing->starts_with(k_end) &&
                        closing->substr(k_end.size()).starts_with(*begin.label) &&
                        closing->substr(k_end.size() + begin.label->size()).starts_with(k_dashes);
    if (!framed) {
      return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
    }
  }
  auto der = crypto::base64::decode_secret(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!der.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::ImportInvalid, "PEM body is not valid base64"));
  }
  return PemDocument{std::string(begin.label.value_or(std::string_view())), std::move(*der)};
}

}  // namespace tarnwell::core
