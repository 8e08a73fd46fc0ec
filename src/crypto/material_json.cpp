/*
 * Parses one JSON object into a version, an algorithm name and the private key text, in a single
 * forward pass over borrowed bytes. read_material_json drives a Cursor member by member; the
 * Cursor checks the grammar and hands each unescaped string byte to a sink, so the caller decides
 * where text is stored. That lets the priv text go straight into SecretBytes. Once a Cursor method
 * returns false the position may be mid-token, so the whole read is given up.
 */
#include "material_json.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarnwell::crypto::material {
namespace {

// read_number only ever clears `integer`, so each call needs a fresh Number. `value` means
// something only when in_byte_range is true; otherwise it is 0.
struct Number {
  bool integer = true;  // no fraction and no exponent
  bool in_byte_range = true;
  std::uint8_t value = 0;
};

// JSON allows just these four; a form feed or a no-break space is an error, which is why isspace
// would be too wide.
bool is_json_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A position in the document and the RFC 8259 productions we need, each returning false
// on the first byte that does not fit.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> in) : m_in(in) {}

  [[nodiscard]] bool at_end() const { return m_pos >= m_in.size(); }
  [[nodiscard]] bool next_is(std::uint8_t c) const { return !at_end() && m_in[m_pos] == c; }

  void skip_space() {
    while (!at_end() && is_json_space(m_in[m_pos])) {
      ++m_pos;
    }
  }

  // Leaves the position alone on a mismatch, so callers can try one byte after another.
  bool consume(std::uint8_t c) {
    if (!next_is(c)) {
      return false;
    }
    ++m_pos;
    return true;
  }

  // A string, unescaped and UTF-8-checked, handed to `sink` byte by byte.
  template <class Sink>
  bool read_string(Sink&& sink) {
    if (!consume('"')) {
      return false;
    }
    // Bytes reach the sink before the closing quote is seen, so after a false return the sink may
    // hold part of a string and must be discarded.
    while (!at_end()) {
      const std::uint8_t c = m_in[m_pos++];
      if (c == '"') {
        return true;
      }
      // Raw control bytes are not allowed inside a string; a tab has to be written as \t.
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        if (!read_escape(sink)) {
          return false;
        }
      } else if (c < 0x80) {
        sink(c);
      } else if (!read_utf8_tail(c, sink)) {
        return false;
      }
    }
    return false;
  }

  // Stops at the first byte that cannot continue the number and leaves it to the caller. For 01 it
  // reads 0 and succeeds, and the caller then fails on the 1 where it wants a comma or a brace.
  bool read_number(Number& out) {
    const bool negative = consume('-');
    unsigned magnitude = 0;
    if (consume('0')) {
      // A leading zero stands alone.
    } else if (!at_end() && m_in[m_pos] >= '1' && m_in[m_pos] <= '9') {
      while (!at_end() && is_digit(m_in[m_pos])) {
        // Capping at 1000 keeps long numbers from overflowing while they stay out of range: 99999
        // goes 9, 99, 999, 1000, 1000. Values up to 255 are never touched by the cap.
        magnitude = std::min(magnitude * 10 + (m_in[m_pos] - '0'), 1000U);
        ++m_pos;
      }
    } else {
      return false;
    }
    if (consume('.')) {
      out.integer = false;
      // At least one digit must follow, so "1." and "1e" are refused.
      if (!skip_digits()) {
        return false;
      }
    }
    if (consume('e') || consume('E')) {
      out.integer = false;
      if (!consume('+')) {
        std::ignore = consume('-');
      }
      if (!skip_digits()) {
        return false;
      }
    }
    // -0 has magnitude 0 and counts as in range with value 0, while -1 does not.
    out.in_byte_range = magnitude <= 255 && !(negative && magnitude != 0);
    out.value = static_cast<std::uint8_t>(out.in_byte_range ? magnitude : 0);
    return true;
  }

  // Any value, nested to any depth, without recursion.
  bool skip_value() {
    // Replaces the call stack, so deep nesting uses heap memory instead. For [1,{"a":2}] it holds
    // [ while 1 is read, then [{ while 2 is read; the } and the ] pop one level each, and the
    // empty stack ends the value.
    std::vector<std::uint8_t> open;  // '{' or '[' per level
    for (;;) {
      // A value begins here.
      skip_space();
      if (consume('{')) {
        skip_space();
        // An empty container is already a complete value, so it is never pushed and drops through
        // to the closing loop.
        if (!consume('}')) {
          open.push_back('{');
          if (!skip_member_name()) {
            return false;
          }
          continue;
        }
      } else if (consume('[')) {
        skip_space();
        if (!consume(']')) {
          open.push_back('[');
          continue;
        }
      } else if (next_is('"')) {
        // The sink drops the bytes, but escapes and UTF-8 are still checked.
        if (!read_string([](std::uint8_t) {})) {
          return false;
        }
      } else if (next_is('t') || next_is('f') || next_is('n')) {
        if (!consume_word("true") && !consume_word("false") && !consume_word("null")) {
          return false;
        }
      } else {
        Number ignored;
        // Whatever is left must be a number. End of input and a stray bracket, as in [1,], fail
        // here.
        if (!read_number(ignored)) {
          return false;
        }
      }

      // The value is complete: close containers until one expects another element.
      for (;;) {
        // Tested before any space is skipped, so white space after the outermost value is left to
        // the caller.
        if (open.empty()) {
          return true;
        }
        skip_space();
        const std::uint8_t kind = open.back();
        if (consume(',')) {
          // In an object a comma must be followed by another name, which also rules out a trailing
          // comma. In an array the outer loop goes straight on to the next value.
          if (kind == '{' && !skip_member_name()) {
            return false;
          }
          break;
        }
        // The closer must match the innermost open container, so [1} is refused.
        if (consume(kind == '{' ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        return false;
      }
    }
  }

 private:
  bool skip_digits() {
    if (at_end() || !is_digit(m_in[m_pos])) {
      return false;
    }
    while (!at_end() && is_digit(m_in[m_pos])) {
      ++m_pos;
    }
    return true;
  }

  // `"name" :` inside an object, before its value.
  bool skip_member_name() {
    skip_space();
    if (!read_string([](std::uint8_t) {})) {
      return false;
    }
    skip_space();
    return consume(':');
  }

  bool consume_word(std::string_view word) {
    // m_pos never passes the end of the input, so this subtraction cannot wrap; read_hex4 and
    // read_utf8_tail rely on the same rule.
    if (m_in.size() - m_pos < word.size()) {
      return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (m_in[m_pos + i] != static_cast<std::uint8_t>(word[i])) {
        return false;
      }
    }
    m_pos += word.size();
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    if (m_in.size() - m_pos < 4) {
      return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t c = m_in[m_pos++];
      std::uint32_t digit = 0;
      if (is_digit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10U;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10U;
      } else {
        return false;
      }
      // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 0xe, 0xe9.
      out = (out << 4) | digit;
    }
    return true;
  }

  template <class Sink>
  bool read_escape(Sink& sink) {
    if (at_end()) {
      return false;
    }
    const std::uint8_t e = m_in[m_pos++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        sink(e);
        return true;
      case 'b':
        sink(std::uint8_t{0x08});
        return true;
      case 'f':
        sink(std::uint8_t{0x0c});
        return true;
      case 'n':
        sink(std::uint8_t{0x0a});
        return true;
      case 'r':
        sink(std::uint8_t{0x0d});
        return true;
      case 't':
        sink(std::uint8_t{0x09});
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    if (!read_hex4(cp)) {
      return false;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;  // a low surrogate with no high one before it
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!consume('\\') || !consume('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    // UTF-8 encoding of the code point.
    if (cp < 0x80) {
      sink(static_cast<std::uint8_t>(cp));
    } else if (cp < 0x800) {
      // For U+00E9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      sink(static_cast<std::uint8_t>(0xC0 | (cp >> 6)));
      sink(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      sink(static_cast<std::uint8_t>(0xE0 | (cp >> 12)));
      sink(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      sink(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    } else {
      sink(static_cast<std::uint8_t>(0xF0 | (cp >> 18)));
      sink(static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
      sink(static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
      sink(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
    }
    return true;
  }

  // The rest of a multi-byte UTF-8 sequence whose lead byte is `lead` (RFC 3629: no
  // overlong forms, no surrogates, nothing above U+10FFFF).
  template <class Sink>
  bool read_utf8_tail(std::uint8_t lead, Sink& sink) {
    std::size_t tail = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      tail = 2;
      // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
      // encode a surrogate.
      lo = lead == 0xE0 ? 0xA0 : 0x80;
      hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      tail = 3;
      // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
      // pass U+10FFFF.
      lo = lead == 0xF0 ? 0x90 : 0x80;
      hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (m_in.size() - m_pos < tail) {
      return false;
    }
    sink(lead);
    for (std::size_t i = 0; i < tail; ++i) {
      const std::uint8_t c = m_in[m_pos++];
      // Only the first continuation byte has the narrowed range; the later ones may be anything
      // from 0x80 to 0xBF.
      if (c < (i == 0 ? lo : 0x80) || c > (i == 0 ? hi : 0xBF)) {
        return false;
      }
      sink(c);
    }
    return true;
  }

  // Borrowed, so the document must outlive the cursor.
  std::span<const std::uint8_t> m_in;
  std::size_t m_pos = 0;
};

}  // namespace

std::optional<MaterialFields> read_material_json(std::span<const std::uint8_t> document) {
  Cursor cursor(document);
  MaterialFields out;
  // Sized once, so the priv text is never moved to a larger buffer while it is read.
  out.priv.reserve(document.size());
  // Presence needs its own flags, because version 0 and empty strings are values this reader
  // accepts.
  bool seen_version = false;
  bool seen_algorithm = false;
  bool seen_priv = false;

  cursor.skip_space();
  if (!cursor.consume('{')) {
    return std::nullopt;
  }
  cursor.skip_space();
  // An empty object skips the loop and is refused below, since no flag is set.
  if (!cursor.consume('}')) {
    for (;;) {
      cursor.skip_space();
      std::string name;
      if (!cursor.read_string([&](std::uint8_t b) { name.push_back(static_cast<char>(b)); })) {
        return std::nullopt;
      }
      cursor.skip_space();
      if (!cursor.consume(':')) {
        return std::nullopt;
      }
      cursor.skip_space();
      if (name == "v") {
        Number n;
        if (seen_version || !cursor.read_number(n) || !n.integer || !n.in_byte_range) {
          return std::nullopt;
        }
        seen_version = true;
        out.version = n.value;
      } else if (name == "alg") {
        if (seen_algorithm || !cursor.next_is('"') ||
            !cursor.read_string([&](std::uint8_t b) { out.algorithm.push_back(static_cast<char>(b)); })) {
          return std::nullopt;
        }
        seen_algorithm = true;
      } else if (name == "priv") {
        // The flag is tested first, so a repeated member is refused before its bytes could be
        // appended to the first one's.
        if (seen_priv || !cursor.next_is('"') || !cursor.read_string([&](std::uint8_t b) { out.priv.push_back(b); })) {
          return std::nullopt;
        }
        seen_priv = true;
      } else if (!cursor.skip_value()) {
        return std::nullopt;
      }
      cursor.skip_space();
      if (cursor.consume(',')) {
        // The loop then demands another name, so a comma before the closing brace fails.
        continue;
      }
      if (cursor.consume('}')) {
        break;
      }
      return std::nullopt;
    }
  }
  cursor.skip_space();
  if (!cursor.at_end() || !seen_version || !seen_algorithm || !seen_priv) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tarnwell::crypto::material
