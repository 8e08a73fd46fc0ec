// Key32: exactly 32 bytes of symmetric secret (derived keys, key-encryption keys, domain
// keys). Move-only, no text form, zeroed when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarnwell::crypto {

class Key32 final {
 public:
  explicit Key32(std::span<const std::uint8_t, 32> bytes) noexcept;
  Key32(const Key32&) = delete;
  Key32& operator=(const Key32&) = delete;
  // Takes the bytes and zeroes `other`.
  Key32(Key32&& other) noexcept;
  Key32& operator=(Key32&& other) noexcept;
  ~Key32();

  [[nodiscard]] std::span<const std::uint8_t, 32> bytes() const { return m_bytes; }

 private:
  std::array<std::uint8_t, 32> m_bytes{};
};

}  // namespace tarnwell::crypto
