// Passphrase key derivation: Argon2id (RFC 9106, version 0x13) into a Key32, with the
// parameter record stored beside every passphrase-protected item and the floors and
// ceilings that every derivation enforces. Every lane is filled on the calling thread,
// the lanes of a slice side by side; no thread is started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/key32.hpp"

namespace tarnwell::crypto::kdf {

inline constexpr std::uint32_t k_min_m_cost_kib = 65'536;
inline constexpr std::uint32_t k_max_m_cost_kib = 262'144;
inline constexpr std::uint32_t k_min_t_cost = 2;
inline constexpr std::uint32_t k_max_t_cost = 8;
inline constexpr std::uint32_t k_max_parallelism = 16;
inline constexpr std::size_t k_min_salt_bytes = 16;

struct KdfParams {
  std::string algorithm;     // only "argon2id" derives
  std::uint32_t version = 1;  // of this record, not of Argon2; derivation ignores it
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t parallelism = 0;

  // argon2id, version 1, 131072 KiB (128 MiB), 3 passes, 4 lanes.
  [[nodiscard]] static KdfParams recommended();

  // Compact JSON, members algorithm, version, m_cost_kib, t_cost, parallelism in order.
  [[nodiscard]] std::string to_json() const;

  // Reads the JSON form: any member order, unknown members ignored; a missing or repeated
  // member, a non-string algorithm or a number that is negative, fractional or above
  // 4294967295 give InvalidFormat "kdf params parse: " and the first fault with its
  // position. The values are not range-checked here (see check).
  [[nodiscard]] static std::expected<KdfParams, CryptoError> from_json(std::string_view json);

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The checks derive_key runs before any work, in this order, each InvalidParameter:
// algorithm not "argon2id" ("unsupported KDF: NAME"), memory below the floor, passes
// below the floor, zero lanes, memory above the ceiling, passes or lanes above the
// ceiling, then a salt shorter than 16 bytes ("salt too short").
[[nodiscard]] std::expected<void, CryptoError> check(const KdfParams& params, std::size_t salt_bytes);

// Argon2id over the exact passphrase bytes and the salt, 32 bytes out. Errors: those of
// check; KeyDerivation when Argon2 itself fails. No derived byte survives a failure.
[[nodiscard]] std::expected<Key32, CryptoError> derive_key(std::span<const std::uint8_t> passphrase,
                                                           std::span<const std::uint8_t> salt,
                                                           const KdfParams& params);

}  // namespace tarnwell::crypto::kdf
