// A fixed-size byte buffer that zeroes itself when it goes, for scratch memory that may
// have held part of a secret on its way somewhere else: the tail of a private key file
// read through a pipe, say.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::cli {

template <std::size_t N>
class WipedBuffer final {
 public:
  WipedBuffer() = default;
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { crypto::secure_zero(m_bytes.data(), m_bytes.size()); }

  [[nodiscard]] std::span<std::uint8_t, N> bytes() { return m_bytes; }

 private:
  std::array<std::uint8_t, N> m_bytes{};
};

}  // namespace tarnwell::cli
