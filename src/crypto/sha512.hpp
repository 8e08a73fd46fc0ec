// SHA-512 fed in pieces, through OpenSSL's assembly, which picks the widest instructions
// the processor has (AVX2 and BMI2 here) at run time: about 1.6 times the speed of
// libsodium's portable SHA-512, which Ed25519 otherwise spends most of its time in. The
// state may hold secret input, so it is zeroed when finished or dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwell::crypto::sha512 {

inline constexpr std::size_t k_digest_bytes = 64;

// SHA-512 (FIPS 180-4) of the pieces given to update, in order.
class Hasher final {
 public:
  Hasher();
  Hasher(Hasher&& other) noexcept;  // takes the state, zeroes `other`'s
  Hasher& operator=(Hasher&&) = delete;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  void update(std::span<const std::uint8_t> piece);
  // Writes the digest and zeroes the state; the hasher must not be used afterwards.
  void finish(std::span<std::uint8_t, k_digest_bytes> digest);

  // The size of OpenSSL's SHA512_CTX, checked against its header in sha512.cpp.
  static constexpr std::size_t k_state_bytes = 216;

 private:
  alignas(8) std::array<std::uint8_t, k_state_bytes> m_state{};
};

}  // namespace tarnwell::crypto::sha512
