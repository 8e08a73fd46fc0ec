// Fresh identifiers: a prefix and 16 random bytes in hexadecimal ("key_…", "acp_…").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwell/contracts/vault_state.hpp"
#include "tarnwell/crypto/random.hpp"

namespace tarnwell::core {

[[nodiscard]] inline std::string new_id(std::string_view prefix) {
  std::array<std::uint8_t, 16> bytes{};
  crypto::keys::random_fill(bytes);
  return contracts::format_id(prefix, bytes);
}

}  // namespace tarnwell::core
