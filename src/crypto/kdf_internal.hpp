// The bare Argon2id call under derive_key, with the inputs the stored records never use
// (secret value, associated data), so the RFC 9106 vector can be checked on this path.
#pragma once

#include <cstdint>
#include <span>

namespace tarnwell::crypto::kdf {

struct Argon2idInputs {
  std::span<const std::uint8_t> password;
  std::span<const std::uint8_t> salt;
  std::span<const std::uint8_t> secret;
  std::span<const std::uint8_t> associated_data;
  std::uint32_t m_cost_kib;
  std::uint32_t t_cost;
  std::uint32_t lanes;
};

// Argon2id version 0x13 with every lane on the calling thread, into `out`. Returns
// false when Argon2 refuses or fails; `out` then holds nothing of use.
[[nodiscard]] bool argon2id(const Argon2idInputs& in, std::span<std::uint8_t> out);

}  // namespace tarnwell::crypto::kdf
