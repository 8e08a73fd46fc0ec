// The text encodings of bytes that the tests build and read by hand, written here
// independently of the program's own codecs so that neither can hide the other's fault.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell::e2e {

// Standard base64 (RFC 4648, with padding).
[[nodiscard]] std::string base64(std::string_view bytes);
// The bytes of standard base64 text, read up to its padding; the text is trusted to be valid.
[[nodiscard]] std::string unbase64(std::string_view text);
// Two digits per byte, from `digits` ("0123456789abcdef" or its capitals).
[[nodiscard]] std::string hex(std::string_view bytes, std::string_view digits = "0123456789abcdef");
// A PEM block ("-----BEGIN <label>-----") of `der` in lines of 64 characters, each line
// ended by `line_end`.
[[nodiscard]] std::string pem(std::string_view label, std::string_view der, std::string_view line_end = "\n");

}  // namespace tarnwell::e2e
