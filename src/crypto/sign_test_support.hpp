// Helpers shared by the key tests: hex, files from the vector folder, small DER building.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::crypto::test_support {

// Reads pairs of digits in either case, high digit first; an empty string gives an empty vector.
// Malformed input throws, so a damaged vector fails its test instead of being cut short.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::invalid_argument("bad hex digit");
  };
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // For "7f" this is 7 << 4 = 112, or'ed with 15, giving 127.
    out.push_back(static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
  }
  return out;
}

// Takes the characters alone, with no terminating zero.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string vector_path(std::string_view relative) {
  return std::string(TARNWELL_VECTORS_DIR) + "/" + std::string(relative);
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  // Binary mode keeps line endings untranslated, so the bytes match the file on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> read_vector(std::string_view relative) { return read_file(vector_path(relative)); }

// Copies the parts in order into a new vector, so the spans need to stay valid only for the call.
inline std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One DER element with a definite, minimal length.
inline std::vector<std::uint8_t> tlv(std::uint8_t tag, std::span<const std::uint8_t> content) {
  // Built byte by byte: GCC 12 misreports vector::insert here under -Warray-bounds.
  std::vector<std::uint8_t> out;
  // The header takes at most four bytes: the tag, 0x82 and two length bytes.
  out.reserve(content.size() + 4);
  out.push_back(tag);
  const std::size_t n = content.size();
  // Lengths below 0x80 stand alone; 200 becomes 81 c8 and 300 becomes 82 01 2c. Content must stay
  // below 0x10000 bytes, since two length bytes are the most written.
  if (n >= 0x100) {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<std::uint8_t>(n & 0xff));
  for (const std::uint8_t b : content) out.push_back(b);
  return out;
}

}  // namespace tarnwell::crypto::test_support
