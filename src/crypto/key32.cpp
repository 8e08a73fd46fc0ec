/*
 * Keeps key bytes from outliving their owner: moving copies them and zeroes the source, and
 * destruction zeroes the storage; the constructor copies, so its caller must still wipe the input.
 */
#include "tarnwell/crypto/key32.hpp"

#include <algorithm>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto {

Key32::Key32(std::span<const std::uint8_t, 32> bytes) noexcept { std::ranges::copy(bytes, m_bytes.begin()); }

Key32::Key32(Key32&& other) noexcept : m_bytes(other.m_bytes) { secure_zero(other.m_bytes.data(), 32); }

Key32& Key32::operator=(Key32&& other) noexcept {
  // Without this test, moving a key onto itself would zero it.
  if (this != &other) {
    m_bytes = other.m_bytes;
    secure_zero(other.m_bytes.data(), 32);
  }
  return *this;
}

Key32::~Key32() { secure_zero(m_bytes.data(), m_bytes.size()); }

}  // namespace tarnwell::crypto
