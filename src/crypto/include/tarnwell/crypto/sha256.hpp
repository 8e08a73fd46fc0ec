// SHA-256 fed in pieces, for files hashed as they are read (signed checksum lists): through
// OpenSSL's assembly, which uses the processor's SHA extensions where it has them, so a
// checksum list costs about what `sha256sum` spends on the same files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwell::crypto::hash {

// SHA-256 (FIPS 180-4) of the pieces given to update, in order. Copyable: the state holds
// nothing secret.
class Sha256 final {
 public:
  static constexpr std::size_t k_digest_bytes = 32;
  using Digest = std::array<std::uint8_t, k_digest_bytes>;

  Sha256();

  void update(std::span<const std::uint8_t> piece);
  // The digest of everything given so far; the hasher must not be used afterwards.
  [[nodiscard]] Digest finish();

  // The size of OpenSSL's SHA256_CTX, checked against its header in sha256.cpp.
  static constexpr std::size_t k_state_bytes = 112;

 private:
  alignas(8) std::array<std::uint8_t, k_state_bytes> m_state{};
};

}  // namespace tarnwell::crypto::hash
