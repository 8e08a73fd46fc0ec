// Test support: stored forms rebuilt from their documented layout with libsodium alone, so
// that a test checks what the file holds against the documentation rather than against
// our own readers.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::core::testing {

// Standard base64 with padding, decoded by libsodium.
inline std::vector<std::uint8_t> sodium_base64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  EXPECT_EQ(::sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Associated data as documented: "tarnwell/1", then each name and value as a 32-bit
// little-endian length followed by its bytes.
inline std::vector<std::uint8_t> associated_data(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::vector<std::uint8_t> out = {'t', 'a', 'r', 'n', 'w', 'e', 'l', 'l', '/', '1'};
  const auto put = [&out](const std::string& s) {
    for (int shift = 0; shift < 32; shift += 8) {
      out.push_back(static_cast<std::uint8_t>(s.size() >> shift));
    }
    out.insert(out.end(), s.begin(), s.end());
  };
  for (const auto& [name, value] : fields) {
    put(name);
    put(value);
  }
  return out;
}

}  // namespace tarnwell::core::testing
