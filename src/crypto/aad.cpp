/*
 * Builds associated data as a fixed label followed by the fields in the order given, with a byte
 * length before each name and value so that field boundaries survive concatenation.
 */
#include "tarnwell/crypto/aad.hpp"

namespace tarnwell::crypto::aad {
namespace {

// Part of every stored record's associated data: never change.
constexpr std::string_view k_label = "tarnwell/1";

// Shifts the low byte out first, so 300 becomes 2c 01 00 00 whatever the host's byte order.
void append_u32le(std::vector<std::uint8_t>& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

void append_text(std::vector<std::uint8_t>& out, std::string_view s) {
  append_u32le(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::vector<std::uint8_t> context(std::span<const Field> fields) {
  std::size_t size = k_label.size();
  for (const Field& f : fields) {
    // The 8 covers two four-byte lengths: "vault" and "abc" add 8 + 5 + 3 = 16.
    size += 8 + f.name.size() + f.value.size();
  }
  std::vector<std::uint8_t> out(k_label.begin(), k_label.end());
  out.reserve(size);
  for (const Field& f : fields) {
    append_text(out, f.name);
    append_text(out, f.value);
  }
  return out;
}

std::vector<std::uint8_t> context(std::initializer_list<Field> fields) {
  return context(std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace tarnwell::crypto::aad
