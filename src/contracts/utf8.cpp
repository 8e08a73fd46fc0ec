/*
 * Checks a byte string for well-formed UTF-8 in one forward pass: the lead byte fixes the sequence
 * length and first payload bits, continuation bytes add six bits apiece, and the finished code
 * point is range-checked.
 */
#include "tarnwell/contracts/utf8.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwell::contracts {

bool is_valid_utf8(std::string_view text) {
  static constexpr std::array<std::uint32_t, 5> k_min_for_len{0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xe0U) == 0xc0U) {
      len = 2;
      cp = c & 0x1fU;
    } else if ((c & 0xf0U) == 0xe0U) {
      len = 3;
      cp = c & 0x0fU;
    } else if ((c & 0xf8U) == 0xf0U) {
      len = 4;
      cp = c & 0x07U;
    } else {
      return false;
    }
    // Subtracting cannot wrap, as i < size holds here, and it keeps text[i + k] in bounds below.
    if (text.size() - i < len) {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xc0U) != 0x80U) {
        return false;
      }
      cp = (cp << 6) | (cont & 0x3fU);
    }
    // C0 AF decodes to 0x2f, below the two-byte minimum 0x80, so this overlong form is refused.
    if (cp < k_min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace tarnwell::contracts
