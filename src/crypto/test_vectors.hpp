// Test support: loading the known-answer files in tests/vectors, hex decoding, and a
// readable form of CryptoError in assertion messages.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/crypto/crypto_error.hpp"

namespace tarnwell::crypto {

// Found by GoogleTest through argument-dependent lookup.
inline void PrintTo(const CryptoError& e, std::ostream* os) { *os << "CryptoError(" << e.describe() << ")"; }

}  // namespace tarnwell::crypto

namespace tarnwell::crypto::testing {

inline nlohmann::json load_vectors(std::string_view relative) {
  const std::string path = std::string(TARNWELL_VECTORS_DIR) + "/" + std::string(relative);
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return nlohmann::json::parse(in);
}

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  const auto nibble = [](char c) {
    return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  };
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string text_of(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

}  // namespace tarnwell::crypto::testing
