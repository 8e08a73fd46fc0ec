/*
 * Turns passphrase bytes into UTF-16 units and lower-cases them, with helpers that clear memory
 * and test for white space. The decoder is a small state machine that reads one byte at a time and
 * holds a partial code point until its last byte arrives. Lower-casing works on UTF-16 text,
 * joining surrogate pairs before a table lookup. Both build a fresh Text and share the step that
 * splits large code points.
 */
#include "text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

namespace {

constexpr char32_t k_replacement = 0xFFFD;

// Above U+FFFF the offset from 0x10000 is split into two ten-bit halves: U+1F600 gives 0xF600, so
// 0xD83D then 0xDE00.
void append_code_point(Text& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  const char32_t v = cp - 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
}

constexpr bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_lower(Text& out, char32_t cp) {
  const auto table = data::k_lower_case;
  // The binary search relies on the table being sorted by code point. It may stop at a greater
  // entry, hence the equality test below.
  const auto it = std::lower_bound(table.begin(), table.end(), cp,
                                    [](const data::LowerCase& e, char32_t v) { return e.code_point < v; });
  if (it == table.end() || it->code_point != cp) {
    append_code_point(out, cp);
    return;
  }
  out.insert(out.end(), it->units.begin(), it->units.begin() + it->length);
}

}  // namespace

void wipe(void* data, std::size_t size) noexcept {
  // A bulk clear, then a barrier that claims to read the memory, so the compiler cannot
  // drop the clear as a store to memory about to be freed; a byte-wise volatile loop is
  // as sure and many times slower on long passphrases.
  std::memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

Text utf16_from_utf8(std::string_view utf8) {
  Text out;
  // No byte yields more than one unit, so this reservation is enough.
  out.reserve(utf8.size());
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // Bounds for the next continuation byte, narrowed only straight after certain lead bytes.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t k = 0;
  while (k < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[k]);
    if (needed == 0) {
      ++k;
      if (b <= 0x7F) {
        out.push_back(static_cast<char16_t>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1Fu;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // After 0xE0 a lower second byte would be an overlong form; after 0xED a higher one would
        // encode a surrogate.
        lower = b == 0xE0 ? 0xA0 : 0x80;
        upper = b == 0xED ? 0x9F : 0xBF;
        needed = 2;
        cp = b & 0x0Fu;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // These limits keep the result between U+10000 and U+10FFFF.
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF;
        needed = 3;
        cp = b & 0x07u;
      } else {
        append_code_point(out, k_replacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte that broke the sequence starts afresh: it is not consumed here.
      append_code_point(out, k_replacement);
      needed = seen = 0;
      cp = 0;
      lower = 0x80;
      upper = 0xBF;
      continue;
    }
    ++k;
    // The narrowed bounds cover only the first continuation byte.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    if (++seen == needed) {
      append_code_point(out, cp);
      needed = seen = 0;
      cp = 0;
    }
  }
  // Input that ends inside a sequence yields one replacement.
  if (needed != 0) {
    append_code_point(out, k_replacement);
  }
  cp = 0;
  return out;
}

Text to_lower(TextView text) {
  Text out;
  out.reserve(text.size() + 4);
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char16_t c = text[k];
    if (c < 0x80) {
      out.push_back(is_upper_ascii(c) ? static_cast<char16_t>(c + 32) : c);
    } else if (is_high_surrogate(c) && k + 1 < text.size() && is_low_surrogate(text[k + 1])) {
      // For example, 0xD801 0xDC00 gives 0x10000 + 0x400 + 0, which is U+10400.
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[k + 1]) - 0xDC00);
      append_lower(out, cp);
      ++k;
    } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
      out.push_back(c);
    } else {
      append_lower(out, c);
    }
  }
  return out;
}

bool is_js_space(char16_t c) {
  switch (c) {
    case u'\t': case u'\n': case u'\v': case u'\f': case u'\r': case u' ':
    case u'\u00A0': case u'\u1680': case u'\u2028': case u'\u2029': case u'\u202F':
    case u'\u205F': case u'\u3000': case u'\uFEFF':
      return true;
    default:
      return c >= u'\u2000' && c <= u'\u200A';
  }
}

}  // namespace tarnwell::strength
