/*
 * Converts between bytes and text by shifting bits through a small integer; both base64 directions
 * index the same alphabet, and the PEM writer cuts the base64 text into lines.
 */
#include "encodings.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnwell::e2e {
namespace {

constexpr std::string_view k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Absent tail bytes count as zero: a lone "M" (0x4D) makes the group 0x4D0000.
      group = (group << 8U) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0U);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // n bytes fill n + 1 digits and "=" takes the rest, so "M" becomes "TQ==".
      out += j <= n ? k_alphabet[(group >> (18 - 6 * j)) & 63U] : '=';
    }
  }
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') {
      break;
    }
    // Bits already output shift off the top of the unsigned group; only the lowest `bits` are
    // still pending.
    group = (group << 6U) | static_cast<std::uint32_t>(k_alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFFU);
    }
  }
  return out;
}

std::string hex(std::string_view bytes, std::string_view digits) {
  std::string out;
  for (const char c : bytes) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed.
    out += digits[static_cast<std::uint8_t>(c) >> 4U];
    out += digits[static_cast<std::uint8_t>(c) & 15U];
  }
  return out;
}

std::string pem(std::string_view label, std::string_view der, std::string_view line_end) {
  const std::string body = base64(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----" + std::string(line_end);
  for (std::size_t i = 0; i < body.size(); i += 64) {
    out += body.substr(i, 64) + std::string(line_end);
  }
  return out + "-----END " + std::string(label) + "-----" + std::string(line_end);
}

}  // namespace tarnwell::e2e
