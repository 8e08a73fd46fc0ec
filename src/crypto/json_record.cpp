/*
 * Parses one JSON object into slots that the caller describes by name and kind, and writes JSON
 * string literals. read runs a Parser whose cursor, m_pos, only moves forward: object matches
 * member names to slots, member converts the value, and skip_value steps over members that have no
 * slot. Strings take two passes: string() checks escapes and UTF-8 and yields a span, then
 * unescape_into decodes that span without checking it again, so the order matters. The first fault
 * ends parsing with its line and column, and slots filled before it keep their values.
 */
#include "json_record.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "tarnwell/contracts/utf8.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::crypto::json_record {
namespace {

// Byte classes inside a JSON string: plain bytes need no attention.
enum : std::uint8_t { k_plain = 0, k_quote, k_backslash, k_control, k_non_ascii };

constexpr std::array<std::uint8_t, 256> make_string_classes() {
  // Zero-filling makes a byte k_plain until it is marked below, so k_plain has to stay 0. DEL
  // (0x7F) stays plain, as JSON forbids only raw bytes below 0x20.
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t c = 0; c < 0x20; ++c) {
    classes[c] = k_control;
  }
  for (std::size_t c = 0x80; c < 0x100; ++c) {
    classes[c] = k_non_ascii;
  }
  classes['"'] = k_quote;
  classes['\\'] = k_backslash;
  return classes;
}
constexpr std::array<std::uint8_t, 256> k_string_classes = make_string_classes();

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0. The scanner needs the length
// to step over the sequence; whether it is well formed is the shared check's answer.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    return 1;
  }
  // The lead byte gives the length, 0xE2 giving 3 for example; a continuation byte (0x80 to 0xBF)
  // cannot start a sequence. The remaining size is compared first because substr would silently
  // shorten a cut-off sequence.
  const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || s.size() - i < len || !contracts::is_valid_utf8(s.substr(i, len))) {
    return 0;
  }
  return len;
}

// Unescaped text goes into a std::string or into SecretBytes alike.
template <class Out>
void put(Out& out, std::uint32_t byte) {
  out.push_back(static_cast<typename Out::value_type>(byte));
}

// Splits the code point into groups of six bits behind a lead byte: U+20AC becomes E2 82 AC.
// Surrogates are not rejected here; escape() has refused unpaired ones and unescape_into joins
// pairs before calling.
template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
  if (cp < 0x80) {
    put(out, cp);
  } else if (cp < 0x800) {
    put(out, 0xC0 | (cp >> 6));
    put(out, 0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(out, 0xE0 | (cp >> 12));
    put(out, 0x80 | ((cp >> 6) & 0x3F));
    put(out, 0x80 | (cp & 0x3F));
  } else {
    put(out, 0xF0 | (cp >> 18));
    put(out, 0x80 | ((cp >> 12) & 0x3F));
    put(out, 0x80 | ((cp >> 6) & 0x3F));
    put(out, 0x80 | (cp & 0x3F));
  }
}

// A scanned string: the bytes between its quotes, and whether any escape occurs.
struct StringSpan {
  std::size_t begin;
  std::size_t end;
  bool escaped;
};

// Reads one document per instance, as nothing resets m_pos. Each reading method starts with m_pos
// on its token and, on success, leaves it just past the last byte.
class Parser final {
 public:
  explicit Parser(std::string_view doc) : m_doc(doc) {}

  std::expected<void, std::string> document(std::span<Slot> slots) {
    skip_ws();
    if (auto r = object(slots); !r.has_value()) {
      return r;
    }
    skip_ws();
    if (m_pos != m_doc.size()) {
      return fault("trailing characters", m_pos);
    }
    return {};
  }

 private:
  [[nodiscard]] std::unexpected<std::string> fault(std::string_view what, std::size_t at) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < at && i < m_doc.size(); ++i) {
      if (m_doc[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::unexpected(fmt::format("{} at line {}, column {}", what, line, at - line_start + 1));
  }
  [[nodiscard]] std::unexpected<std::string> fault_here(std::string_view what) const {
    return fault(m_pos >= m_doc.size() ? std::string_view("unexpected end of input") : what, m_pos);
  }

  [[nodiscard]] bool at_end() const { return m_pos >= m_doc.size(); }
  // The '\0' at the end matches no JSON token, so callers need no bounds check. A real NUL byte
  // looks the same here; fault_here tells the two apart by position.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : m_doc[m_pos]; }
  void skip_ws() {
    while (!at_end() && is_ws(m_doc[m_pos])) {
      ++m_pos;
    }
  }

  // Every slot is required, and `seen` must be false on entry because nothing here clears it.
  // Recursion runs through member for slots of kind Object, so its depth follows the nesting of
  // the caller's slots, not that of the document.
  std::expected<void, std::string> object(std::span<Slot> slots) {
    if (peek() != '{') {
      return fault_here("expected an object");
    }
    ++m_pos;
    skip_ws();
    if (peek() == '}') {
      ++m_pos;
      return check_missing(slots, m_pos - 1);
    }
    for (;;) {
      if (peek() != '"') {
        return fault_here("expected a member name");
      }
      const std::size_t key_at = m_pos;
      auto key = string();
      if (!key.has_value()) {
        return std::unexpected(std::move(key).error());
      }
      std::string decoded;
      std::string_view name = view(*key);
      if (key->escaped) {
        unescape_into(*key, decoded);
        name = decoded;
      }
      skip_ws();
      if (peek() != ':') {
        return fault_here("expected ':'");
      }
      ++m_pos;
      skip_ws();
      Slot* slot = nullptr;
      for (Slot& s : slots) {
        if (s.name == name) {
          slot = &s;
        }
      }
      if (slot == nullptr) {
        // Unknown members are checked for syntax and dropped; repeats among them go unnoticed,
        // since no slot records them.
        if (auto r = skip_value(); !r.has_value()) {
          return r;
        }
      } else {
        if (slot->seen) {
          return fault(fmt::format("repeated member \"{}\"", slot->name), key_at);
        }
        slot->seen = true;
        if (auto r = member(*slot); !r.has_value()) {
          return r;
        }
      }
      skip_ws();
      if (peek() == ',') {
        ++m_pos;
        skip_ws();
        continue;
      }
      if (peek() == '}') {
        ++m_pos;
        return check_missing(slots, m_pos - 1);
      }
      return fault_here("expected ',' or '}'");
    }
  }

  std::expected<void, std::string> check_missing(std::span<const Slot> slots, std::size_t close_at) const {
    for (const Slot& s : slots) {
      if (!s.seen) {
        return fault(fmt::format("missing member \"{}\"", s.name), close_at);
      }
    }
    return {};
  }

  // A value of the wrong JSON type is still read through, so that a syntax fault inside
  // it is the one reported.
  std::expected<void, std::string> wrong_type(const Slot& slot, std::string_view type, std::size_t at) {
    if (auto r = skip_value(); !r.has_value()) {
      return r;
    }
    return fault(fmt::format("member \"{}\" is not {}", slot.name, type), at);
  }

  // Converts the value at m_pos into the slot field that belongs to its kind. Range and base64
  // faults are found only after the token has been read, so they are reported at the saved `at`.
  std::expected<void, std::string> member(Slot& slot) {
    const std::size_t at = m_pos;
    switch (slot.kind) {
      case Kind::Text: {
        if (peek() != '"') {
          return wrong_type(slot, "a string", at);
        }
        auto s = string();
        if (!s.has_value()) {
          return std::unexpected(std::move(s).error());
        }
        slot.text.clear();
        unescape_into(*s, slot.text);
        return {};
      }
      case Kind::SecretText: {
        if (peek() != '"') {
          return wrong_type(slot, "a string", at);
        }
        auto s = string();
        if (!s.has_value()) {
          return std::unexpected(std::move(s).error());
        }
        // Nothing was copied while the string was checked, and the text goes from the
        // document straight into zeroing memory.
        slot.secret.clear();
        unescape_into(*s, slot.secret);
        return {};
      }
      case Kind::Byte:
      case Kind::Uint32: {
        // A '-' is let through so that a negative number is reported as out of range and not as a
        // wrong type.
        if (peek() != '-' && !is_digit(peek())) {
          return wrong_type(slot, "a number", at);
        }
        const std::uint64_t max = slot.kind == Kind::Byte ? 255 : std::numeric_limits<std::uint32_t>::max();
        const std::size_t begin = m_pos;
        if (auto r = number(); !r.has_value()) {
          return r;
        }
        // number() has checked the syntax, so the characters alone decide the range. "-0" is valid
        // JSON but fails the digit test below unless the slot asks for it to be read as zero.
        std::string_view text = m_doc.substr(begin, m_pos - begin);
        if (text == "-0" && slot.negative_zero == NegativeZero::ReadAsZero) {
          text = "0";
        }
        std::uint64_t value = 0;
        // Only plain digits pass, so 1.0 and 1e2 are refused although they are whole numbers. The
        // loop stops once max is exceeded: for a Byte, 256 runs 2, 25, 256 and ends. Before each
        // step value is at most max, so the product fits 64 bits however long the text is.
        bool in_range = text.find_first_not_of("0123456789") == std::string_view::npos;
        for (std::size_t i = 0; in_range && i < text.size(); ++i) {
          value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
          in_range = value <= max;
        }
        if (!in_range) {
          return fault(fmt::format("member \"{}\" is not an integer from 0 to {}", slot.name, max), at);
        }
        slot.number = static_cast<std::uint32_t>(value);
        return {};
      }
      case Kind::Base64: {
        if (peek() != '"') {
          return wrong_type(slot, "a string", at);
        }
        auto s = string();
        if (!s.has_value()) {
          return std::unexpected(std::move(s).error());
        }
        std::string unescaped;
        if (s->escaped) {
          unescape_into(*s, unescaped);
        }
        const std::string_view text = s->escaped ? std::string_view(unescaped) : view(*s);
        auto bytes = base64::decode(text);
        if (!bytes.has_value()) {
          return fault(fmt::format("invalid base64: {} in member \"{}\"", bytes.error().describe(), slot.name), at);
        }
        slot.bytes = *std::move(bytes);
        return {};
      }
      case Kind::Object:
        if (peek() != '{') {
          return wrong_type(slot, "an object", at);
        }
        return object(slot.members);
    }
    return {};
  }

  // At an opening quote: moves past the closing quote, checking escapes and UTF-8.
  std::expected<StringSpan, std::string> string() {
    ++m_pos;
    StringSpan span{m_pos, m_pos, false};
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_doc.data());
    for (;;) {
      while (m_pos < m_doc.size() && k_string_classes[bytes[m_pos]] == k_plain) {
        ++m_pos;
      }
      if (at_end()) {
        return fault_here("unexpected end of input");
      }
      switch (k_string_classes[bytes[m_pos]]) {
        case k_quote:
          span.end = m_pos;
          ++m_pos;
          return span;
        case k_control:
          return fault_here("control character in string");
        case k_non_ascii: {
          const std::size_t len = utf8_sequence(m_doc, m_pos);
          if (len == 0) {
            return fault_here("invalid UTF-8 in string");
          }
          m_pos += len;
          break;
        }
        case k_backslash: {
          // Tells later readers that the raw bytes differ from the text. An escaped quote is
          // consumed by escape(), so it cannot end the string.
          span.escaped = true;
          if (auto r = escape(); !r.has_value()) {
            return std::unexpected(std::move(r).error());
          }
          break;
        }
        default:
          break;
      }
    }
  }

  // Reads four hexadecimal digits after "\u" at m_pos.
  std::expected<std::uint32_t, std::string> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hash::hex_digit_value(peek());
      if (d < 0) {
        return fault_here("invalid \\u escape");
      }
      v = (v << 4) | static_cast<std::uint32_t>(d);
      ++m_pos;
    }
    return v;
  }

  // At a backslash inside a string.
  std::expected<void, std::string> escape() {
    const std::size_t at = m_pos;
    ++m_pos;
    const char c = peek();
    if (c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't') {
      ++m_pos;
      return {};
    }
    if (c != 'u') {
      return fault(at_end() ? "unexpected end of input" : "invalid escape", at_end() ? m_pos : at);
    }
    ++m_pos;
    auto first = hex4();
    if (!first.has_value()) {
      return std::unexpected(std::move(first).error());
    }
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
      return fault("unpaired surrogate escape", at);
    }
    if (*first >= 0xD800 && *first <= 0xDBFF) {
      if (m_doc.substr(m_pos, 2) != "\\u") {
        return fault("unpaired surrogate escape", at);
      }
      m_pos += 2;
      auto second = hex4();
      if (!second.has_value()) {
        return std::unexpected(std::move(second).error());
      }
      if (*second < 0xDC00 || *second > 0xDFFF) {
        return fault("unpaired surrogate escape", at);
      }
    }
    return {};
  }

  [[nodiscard]] std::string_view view(const StringSpan& s) const { return m_doc.substr(s.begin, s.end - s.begin); }

  // Appends the decoded text of a string that string() has already checked. Escapes only
  // ever shrink the text, so one reservation of its raw length holds all of it: `out`
  // never moves to a larger buffer on the way.
  template <class Out>
  void unescape_into(const StringSpan& s, Out& out) const {
    out.reserve(out.size() + (s.end - s.begin));
    for (std::size_t i = s.begin; i < s.end; ++i) {
      const char c = m_doc[i];
      if (c != '\\') {
        put(out, static_cast<unsigned char>(c));
        continue;
      }
      // In a checked span a backslash is never the last byte, so this step stays inside it.
      const char e = m_doc[++i];
      switch (e) {
        case 'b':
          put(out, '\b');
          break;
        case 'f':
          put(out, '\f');
          break;
        case 'n':
          put(out, '\n');
          break;
        case 'r':
          put(out, '\r');
          break;
        case 't':
          put(out, '\t');
          break;
        case 'u': {
          // hex4 accepted these digits when the string was scanned, so no digit value is negative
          // here.
          const auto read4 = [this](std::size_t at) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
              v = (v << 4) | static_cast<std::uint32_t>(hash::hex_digit_value(m_doc[at + k]));
            }
            return v;
          };
          std::uint32_t cp = read4(i + 1);
          i += 4;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            const std::uint32_t low = read4(i + 3);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
          append_utf8(out, cp);
          break;
        }
        default:  // '"', '\\' and '/' stand for themselves
          put(out, static_cast<unsigned char>(e));
          break;
      }
    }
  }

  // RFC 8259 number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  std::expected<void, std::string> number() {
    const auto digits = [this] {
      const std::size_t start = m_pos;
      while (is_digit(peek())) {
        ++m_pos;
      }
      return m_pos > start;
    };
    if (peek() == '-') {
      ++m_pos;
    }
    // A leading zero ends the integer part, so 01 is read as 0 and the 1 is left for the caller,
    // which refuses it as a missing comma or closing bracket.
    if (peek() == '0') {
      ++m_pos;
    } else if (!digits()) {
      return fault_here("invalid number");
    }
    if (peek() == '.') {
      ++m_pos;
      if (!digits()) {
        return fault_here("invalid number");
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      ++m_pos;
      if (peek() == '+' || peek() == '-') {
        ++m_pos;
      }
      if (!digits()) {
        return fault_here("invalid number");
      }
    }
    return {};
  }

  // Skips one value of any type without recursion, so that deep nesting in an ignored
  // member cannot exhaust the stack.
  std::expected<void, std::string> skip_value() {
    // The opening character of each container still open, innermost last; it takes the place of
    // the call stack.
    std::vector<char> open;
    for (;;) {
      // A value is expected here.
      skip_ws();
      const char c = peek();
      bool closed_empty = false;
      if (c == '{' || c == '[') {
        ++m_pos;
        skip_ws();
        // A closing bracket is accepted only directly after the opening one. After a comma a value
        // is demanded, so [1,] is a fault.
        if (peek() == (c == '{' ? '}' : ']')) {
          ++m_pos;
          closed_empty = true;
        } else {
          open.push_back(c);
          if (c == '{') {
            if (auto r = member_name(); !r.has_value()) {
              return r;
            }
            continue;
          }
          continue;
        }
      }
      if (!closed_empty) {
        if (c == '"') {
          if (auto s = string(); !s.has_value()) {
            return std::unexpected(std::move(s).error());
          }
        } else if (c == '-' || is_digit(c)) {
          if (auto r = number(); !r.has_value()) {
            return r;
          }
        } else if (m_doc.substr(m_pos, 4) == "true" || m_doc.substr(m_pos, 4) == "null") {
          m_pos += 4;
        } else if (m_doc.substr(m_pos, 5) == "false") {
          m_pos += 5;
        } else {
          return fault_here("expected a value");
        }
      }
      // After a value: close containers until one continues with a comma.
      for (;;) {
        // In [[1],2], after the 1 the inner ] pops one level and the loop goes round; the comma
        // then belongs to the outer array and leads back to reading the 2.
        if (open.empty()) {
          return {};
        }
        skip_ws();
        const char close = open.back() == '{' ? '}' : ']';
        if (peek() == close) {
          ++m_pos;
          open.pop_back();
          continue;
        }
        if (peek() != ',') {
          return fault_here(open.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        ++m_pos;
        // The next name and colon are read here, so that the outer loop always starts at a value.
        if (open.back() == '{') {
          skip_ws();
          if (auto r = member_name(); !r.has_value()) {
            return r;
          }
        }
        break;
      }
    }
  }

  // A member name and its colon, inside a skipped object.
  std::expected<void, std::string> member_name() {
    if (peek() != '"') {
      return fault_here("expected a member name");
    }
    if (auto s = string(); !s.has_value()) {
      return std::unexpected(std::move(s).error());
    }
    skip_ws();
    if (peek() != ':') {
      return fault_here("expected ':'");
    }
    ++m_pos;
    return {};
  }

  std::string_view m_doc;
  std::size_t m_pos = 0;
};

}  // namespace

// Slots cannot be passed in again with `seen` still set, or their first match is reported as a
// repeat.
std::expected<void, std::string> read(std::string_view document, std::span<Slot> slots) {
  return Parser(document).document(slots);
}

// Appends a quoted literal that read decodes to the same text. The UTF-8 check comes before any
// output, so a false result leaves `out` unchanged.
bool append_string(std::string& out, std::string_view text) {
  static constexpr std::string_view k_hex = "0123456789abcdef";
  if (!contracts::is_valid_utf8(text)) {
    return false;
  }
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(k_hex[c >> 4]);
          out.push_back(k_hex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
        break;
    }
  }
  out.push_back('"');
  return true;
}

}  // namespace tarnwell::crypto::json_record
