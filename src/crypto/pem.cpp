/*
 * Reads one PEM block into its label and DER bytes, and writes such a block. decode() narrows
 * views over the text from the front: BEGIN line, label, END line, tail, and the base64 body last,
 * so a text with several faults is reported by the first in that order. encode() wraps at 64
 * characters with LF ends, while decode() takes a body with whitespace anywhere and lines of any
 * length.
 */
#include "tarnwell/crypto/pem.hpp"

#include <algorithm>
#include <cstddef>

namespace tarnwell::crypto::pem {
namespace {

constexpr std::string_view k_begin = "-----BEGIN ";
constexpr std::string_view k_end = "-----END ";
constexpr std::string_view k_dashes = "-----";
constexpr std::size_t k_line_width = 64;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::unexpected<DecodeError> fail(DecodeError::Kind kind) { return std::unexpected(DecodeError{kind, std::nullopt}); }

// Removes a line end (LF or CRLF) from the front of `text`; false if there is none.
bool take_line_end(std::string_view& text) {
  if (text.starts_with("\r\n")) {
    text.remove_prefix(2);
    return true;
  }
  if (text.starts_with('\n')) {
    text.remove_prefix(1);
    return true;
  }
  return false;
}

}  // namespace

std::string DecodeError::describe() const {
  switch (kind) {
    case Kind::MissingBeginLine:
      return "missing BEGIN line";
    case Kind::MissingEndLine:
      return "missing END line";
    case Kind::TrailingText:
      return "text after the END line";
    case Kind::InvalidBody:
      return base64 ? "PEM body is not valid base64: " + base64->describe() : "PEM body is not valid base64";
  }
  return "unreadable PEM";
}

std::expected<Block, DecodeError> decode(std::string_view text) {
  if (!text.starts_with(k_begin)) {
    return fail(DecodeError::Kind::MissingBeginLine);
  }
  std::string_view rest = text.substr(k_begin.size());
  const std::size_t label_end = rest.find(k_dashes);
  if (label_end == std::string_view::npos || label_end == 0) {
    return fail(DecodeError::Kind::MissingBeginLine);
  }
  const std::string_view label = rest.substr(0, label_end);
  // The search for dashes runs across lines: in "-----BEGIN A\nAA==\n-----END A-----" it stops at
  // the END line, and the label would be "A\nAA==\n".
  if (label.find_first_of("\r\n") != std::string_view::npos) {
    return fail(DecodeError::Kind::MissingBeginLine);
  }
  rest.remove_prefix(label_end + k_dashes.size());
  if (!take_line_end(rest)) {
    return fail(DecodeError::Kind::MissingBeginLine);
  }

  // The first line that opens with dashes must be the matching END line.
  std::string end_line(k_end);
  end_line.append(label).append(k_dashes);
  std::size_t line_start = 0;
  std::size_t body_end = std::string_view::npos;
  while (line_start < rest.size()) {
    // find gives npos on a last line without LF; min turns that into the end of the text.
    const std::size_t line_end = std::min(rest.find('\n', line_start), rest.size());
    std::string_view line = rest.substr(line_start, line_end - line_start);
    if (line.starts_with(k_dashes)) {
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      if (line != end_line) {
        return fail(DecodeError::Kind::MissingEndLine);
      }
      body_end = line_start;
      line_start = line_end;
      break;
    }
    line_start = line_end + 1;
  }
  // Also keeps substr below in range: after a last line without LF, line_start is one past the end
  // of rest, where substr throws.
  if (body_end == std::string_view::npos) {
    return fail(DecodeError::Kind::MissingEndLine);
  }
  if (!std::ranges::all_of(rest.substr(line_start), is_space)) {
    return fail(DecodeError::Kind::TrailingText);
  }

  // The joined body may be a private key's base64: keep it in zeroing memory.
  SecretBytes joined;
  // Whitespace is only removed, so body_end is enough room and the buffer never has to grow.
  joined.reserve(body_end);
  for (const char c : rest.substr(0, body_end)) {
    if (!is_space(c)) {
      joined.push_back(static_cast<std::uint8_t>(c));
    }
  }
  auto der = base64::decode_secret(std::string_view(reinterpret_cast<const char*>(joined.data()), joined.size()));
  if (!der) {
    // The position in the base64 error counts characters of the joined body, without the
    // whitespace.
    return std::unexpected(DecodeError{DecodeError::Kind::InvalidBody, der.error()});
  }
  return Block{std::string(label), std::move(*der)};
}

std::string encode(std::string_view label, std::span<const std::uint8_t> der) {
  const std::string body = base64::encode(der);
  std::string out;
  // One LF per full line, and 2 * 20 for the frame: its two lines need 17 and 15 characters
  // besides the label, which leaves 8 for the LF of a short last line.
  out.reserve(body.size() + body.size() / k_line_width + 2 * (label.size() + 20));
  out.append(k_begin).append(label).append(k_dashes).push_back('\n');
  for (std::size_t at = 0; at < body.size(); at += k_line_width) {
    out.append(body, at, k_line_width).push_back('\n');
  }
  out.append(k_end).append(label).append(k_dashes).push_back('\n');
  return out;
}

}  // namespace tarnwell::crypto::pem
