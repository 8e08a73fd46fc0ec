// Strict base64 (RFC 4648 section 4): standard alphabet, "=" padding required, no
// whitespace, unused trailing bits zero. Every base64 reader of the program uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::base64 {

// The first fault of a text, found by checking in this order:
//   InvalidSymbol        a byte that is neither in the alphabet nor "=" (offset: the
//                        first such byte); else an "=" that is not part of the padding
//                        at the very end (offset: the first such "=").
//   InvalidLength        the symbols before the padding leave one symbol over (one symbol
//                        cannot carry a byte); offset: that last symbol.
//   InvalidPaddingLength the number of "=" at the end is not the one the symbols call for
//                        (none after a whole group, "==" after two symbols, "=" after
//                        three); offset: where the padding begins or should begin.
//   NonZeroTrailingBits  the last symbol before the padding has bits set that carry no
//                        data; offset: that symbol.
struct DecodeError {
  enum class Kind : std::uint8_t { InvalidLength, InvalidSymbol, NonZeroTrailingBits, InvalidPaddingLength };
  Kind kind;
  std::size_t offset;  // byte offset within the input text
  // The fault's words, " at ", and the offset, e.g. "invalid symbol at 5".
  [[nodiscard]] std::string describe() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// The fault's words alone: "invalid length", "invalid symbol", "non-zero trailing bits",
// "invalid padding length".
[[nodiscard]] std::string_view kind_text(DecodeError::Kind kind);

// Length of the text for `n` bytes: 4 symbols per 3 bytes, rounded up.
[[nodiscard]] constexpr std::size_t encoded_length(std::size_t n) { return (n + 2) / 3 * 4; }
// Writes the text of `data` into `out`, which must hold exactly encoded_length(data.size())
// bytes; for writers that place the text straight into a larger record.
void encode_to(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);

[[nodiscard]] std::string encode(std::span<const std::uint8_t> data);
// The same text, held in memory that is zeroed when released (for private key encodings).
[[nodiscard]] SecretBytes encode_secret(std::span<const std::uint8_t> data);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);
// As decode, with the bytes held in zeroing memory; nothing of a refused text is kept.
[[nodiscard]] std::expected<SecretBytes, DecodeError> decode_secret(std::string_view text);

}  // namespace tarnwell::crypto::base64
