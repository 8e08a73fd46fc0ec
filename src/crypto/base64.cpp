/*
 * Converts bytes to padded base64 text and back, into ordinary containers or SecretBytes. Encoding
 * sizes the output with encoded_length and lets encode_into fill it without bounds checks.
 * Decoding takes two passes: validate() examines the whole text and yields the exact byte count or
 * a fault with its offset, and decode_into() then relies on that result and checks nothing again.
 * Accepted text is canonical, so a byte string has exactly one accepted encoding.
 */
#include "tarnwell/crypto/base64.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::crypto::base64 {
namespace {

// The position of a character is its 6-bit value.
constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot collide with a real value, since those end at 63.
constexpr std::uint8_t k_not_symbol = 0xFF;

// Inverts the alphabet at compile time. '=' keeps the not-a-symbol mark, so padding has to be
// handled apart from the lookup.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(k_not_symbol);
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
    // The cast to unsigned char matters wherever char is signed: a byte of 0x80 or more would
    // otherwise become a negative index. The lookups below cast for the same reason.
    values[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}
constexpr std::array<std::uint8_t, 256> k_values = make_values();

// Writes the text of `data` to `out`, which holds exactly encoded_length(data.size()) bytes.
void encode_into(std::span<const std::uint8_t> data, std::uint8_t* out) {
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, read off as four 6-bit values from the top. "foo" is 0x666F6F,
    // giving 25, 38, 61, 47, which is "Zm9v".
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *out++ = static_cast<std::uint8_t>(k_alphabet[(v >> 18) & 63]);
    *out++ = static_cast<std::uint8_t>(k_alphabet[(v >> 12) & 63]);
    *out++ = static_cast<std::uint8_t>(k_alphabet[(v >> 6) & 63]);
    *out++ = static_cast<std::uint8_t>(k_alphabet[v & 63]);
  }
  const std::size_t left = data.size() - i;
  if (left == 0) {
    return;
  }
  // Absent bytes count as zero, which leaves the spare low bits clear as validate() demands. "f"
  // becomes 0x660000, giving 25 and 32, so "Zg==".
  std::uint32_t v = std::uint32_t{data[i]} << 16;
  if (left == 2) {
    v |= std::uint32_t{data[i + 1]} << 8;
  }
  *out++ = static_cast<std::uint8_t>(k_alphabet[(v >> 18) & 63]);
  *out++ = static_cast<std::uint8_t>(k_alphabet[(v >> 12) & 63]);
  *out++ = left == 2 ? static_cast<std::uint8_t>(k_alphabet[(v >> 6) & 63]) : std::uint8_t{'='};
  *out = '=';
}

// Checks `text` completely and returns the number of bytes it decodes to.
std::expected<std::size_t, DecodeError> validate(std::string_view text) {
  // Counts the whole trailing run of '=', however long; the length test ends the loop for text
  // made of nothing else. "====" gives padding 4 and no symbols.
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t symbols = text.size() - padding;
  // A foreign byte (a line break, say) is the fault to report even when an "=" stands
  // before it: the "=" is only misplaced because of what follows.
  std::size_t misplaced_pad = symbols;
  // A foreign byte returns at once, while an '=' is only remembered until the scan ends.
  // "Zg==Zg==" has 6 symbol positions after its trailing padding and reports offset 2;
  // "Zm9vYg==\n" reports the line break at 8.
  for (std::size_t i = 0; i < symbols; ++i) {
    if (k_values[static_cast<unsigned char>(text[i])] == k_not_symbol) {
      if (text[i] != '=') {
        return std::unexpected(DecodeError{DecodeError::Kind::InvalidSymbol, i});
      }
      misplaced_pad = std::min(misplaced_pad, i);
    }
  }
  // `symbols` stands for "none found", since the loop index stays below it.
  if (misplaced_pad != symbols) {
    return std::unexpected(DecodeError{DecodeError::Kind::InvalidSymbol, misplaced_pad});
  }
  const std::size_t rest = symbols % 4;
  // A lone symbol carries 6 bits, too few for a byte, and no padding can mend that. Testing this
  // before the padding makes "Zm9vY===" a length fault at 4.
  if (rest == 1) {
    return std::unexpected(DecodeError{DecodeError::Kind::InvalidLength, symbols - 1});
  }
  // Remainders 0, 2 and 3 need 0, 2 and 1 padding characters, so missing and surplus padding are
  // both refused.
  const std::size_t wanted_padding = rest == 0 ? 0 : 4 - rest;
  if (padding != wanted_padding) {
    return std::unexpected(DecodeError{DecodeError::Kind::InvalidPaddingLength, symbols});
  }
  if (rest != 0) {
    // Two symbols carry 12 bits for one byte, three carry 18 for two: the low 4 or 2
    // bits of the last symbol must be clear so that each byte string has one text.
    const std::uint8_t last = k_values[static_cast<unsigned char>(text[symbols - 1])];
    // In "Zh==" the last symbol is 33, whose low four bits are 1, so it is refused; "Zg==" ends in
    // 32 and passes.
    const std::uint8_t unused_mask = rest == 2 ? 0x0F : 0x03;
    if ((last & unused_mask) != 0) {
      return std::unexpected(DecodeError{DecodeError::Kind::NonZeroTrailingBits, symbols - 1});
    }
  }
  // The division must come first to count whole groups. "Zm9vYg==" has 6 symbols: 6 / 4 * 3 is 3,
  // plus 1 for the remainder of 2, giving 4 bytes.
  return symbols / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

// Decodes a text that validate() accepted into `out`, which holds exactly its byte count.
void decode_into(std::string_view text, std::uint8_t* out) {
  const auto value = [&text](std::size_t i) -> std::uint32_t { return k_values[static_cast<unsigned char>(text[i])]; };
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') {
    --symbols;
  }
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t v = (value(i) << 18) | (value(i + 1) << 12) | (value(i + 2) << 6) | value(i + 3);
    *out++ = static_cast<std::uint8_t>(v >> 16);
    *out++ = static_cast<std::uint8_t>(v >> 8);
    *out++ = static_cast<std::uint8_t>(v);
  }
  // Is 0, 2 or 3 here, because validate() refuses a remainder of 1.
  const std::size_t rest = symbols - i;
  if (rest >= 2) {
    // "Zm8=" gives 25, 38 and 60, which assemble to 0x666F00; the top two bytes are "fo".
    std::uint32_t v = (value(i) << 18) | (value(i + 1) << 12);
    if (rest == 3) {
      v |= value(i + 2) << 6;
    }
    *out++ = static_cast<std::uint8_t>(v >> 16);
    if (rest == 3) {
      *out = static_cast<std::uint8_t>(v >> 8);
    }
  }
}

}  // namespace

std::string_view kind_text(DecodeError::Kind kind) {
  switch (kind) {
    case DecodeError::Kind::InvalidLength:
      return "invalid length";
    case DecodeError::Kind::InvalidSymbol:
      return "invalid symbol";
    case DecodeError::Kind::NonZeroTrailingBits:
      return "non-zero trailing bits";
    case DecodeError::Kind::InvalidPaddingLength:
      return "invalid padding length";
  }
  // Reached only for a value outside the cases above. Without a default label, compilers can warn
  // when an enumerator is left out of the switch.
  return "invalid base64";
}

std::string DecodeError::describe() const { return fmt::format("{} at {}", kind_text(kind), offset); }

void encode_to(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  // The match must be exact: encode_into() sees only a pointer and writes the full encoded length.
  TW_INVARIANT(out.size() == encoded_length(data.size()), "base64 output buffer has the wrong size");
  encode_into(data, out.data());
}

std::string encode(std::span<const std::uint8_t> data) {
  std::string out(encoded_length(data.size()), '\0');
  encode_into(data, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

// The text is written straight into the SecretBytes, with no ordinary string holding a copy on the
// way.
SecretBytes encode_secret(std::span<const std::uint8_t> data) {
  SecretBytes out(encoded_length(data.size()));
  encode_into(data, out.data());
  return out;
}

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  TW_TRY_ASSIGN(const std::size_t size, validate(text));
  std::vector<std::uint8_t> out(size);
  decode_into(text, out.data());
  return out;
}

std::expected<SecretBytes, DecodeError> decode_secret(std::string_view text) {
  // A refused text returns here, before the output buffer exists.
  TW_TRY_ASSIGN(const std::size_t size, validate(text));
  SecretBytes out(size);
  decode_into(text, out.data());
  return out;
}

}  // namespace tarnwell::crypto::base64
