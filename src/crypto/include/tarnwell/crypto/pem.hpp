// PEM (RFC 7468): one labelled block of base64 around a DER document. The writer emits
// the strict form; the reader takes exactly one block, whose body may be wrapped anyhow.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::pem {

struct DecodeError {
  enum class Kind : std::uint8_t {
    MissingBeginLine,  // the text does not open with "-----BEGIN <label>-----" and a line end
    MissingEndLine,    // no "-----END <label>-----" line with the same label follows
    TrailingText,      // something other than white space follows the END line
    InvalidBody,       // the body, white space removed, is not strict base64 (see `base64`)
  };
  Kind kind;
  std::optional<base64::DecodeError> base64;  // InvalidBody only; offsets count in the joined body
  // E.g. "missing END line", "PEM body is not valid base64: invalid symbol at 5".
  [[nodiscard]] std::string describe() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

struct Block {
  std::string label;  // e.g. "PUBLIC KEY", "PRIVATE KEY"
  SecretBytes der;    // zeroed when released, since it may hold a private key
};

// Reads one block: "-----BEGIN " label "-----", a line end (LF or CRLF), the body, the line
// "-----END " label "-----", then at most white space. Every white space character in the
// body is dropped before the strict base64 decoding. The label is returned, not checked.
[[nodiscard]] std::expected<Block, DecodeError> decode(std::string_view text);

// "-----BEGIN <label>-----", the base64 of `der` in lines of 64 characters (the last one
// shorter), "-----END <label>-----", every line ended by a single line feed. For public
// documents: the text is an ordinary string, never zeroed.
[[nodiscard]] std::string encode(std::string_view label, std::span<const std::uint8_t> der);

}  // namespace tarnwell::crypto::pem
