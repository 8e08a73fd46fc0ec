// Key wrapping: one Key32 sealed under a key-encryption key, with its stored form
// {"v":1,"alg":"xchacha20poly1305","sealed":{…},"created_at":"…"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/key32.hpp"

namespace tarnwell::crypto::keys {

inline constexpr std::uint8_t k_wrap_version = 1;
// Stored in every wrapped key: never rename.
inline constexpr std::string_view k_wrap_algorithm = "xchacha20poly1305";
// The stored form is refused unread beyond this size (inclusive limit).
inline constexpr std::size_t k_max_wrapped_json_bytes = 4096;

struct WrappedKey {
  std::uint8_t v = k_wrap_version;
  std::string alg;
  aead::SealedBlob sealed;  // the 32 key bytes; its ct is 48 bytes
  std::string created_at;   // RFC 3339 time of wrapping
  friend bool operator==(const WrappedKey&, const WrappedKey&) = default;
};

// Seals the 32 bytes of `key` under `kek` with associated data `aad`, stamped with the
// current time. Errors: as aead::seal.
[[nodiscard]] std::expected<WrappedKey, CryptoError> wrap_key(const Key32& kek, const Key32& key,
                                                              std::span<const std::uint8_t> aad);

// Checks, in order: version 1 (InvalidFormat "unknown key-wrap version N"), the algorithm
// (InvalidFormat "unsupported key-wrap algorithm: NAME"), aead::open's checks, and a
// 32-byte plaintext (InvalidFormat "wrapped key is not 32 bytes"). Every intermediate
// copy of the key bytes is wiped.
[[nodiscard]] std::expected<Key32, CryptoError> unwrap_key(const Key32& kek, const WrappedKey& wrapped,
                                                           std::span<const std::uint8_t> aad);

// Compact JSON with the members v, alg, sealed, created_at in that order. A text member
// that is not UTF-8 is a defect and stops the program.
[[nodiscard]] std::vector<std::uint8_t> wrapped_to_bytes(const WrappedKey& wrapped);

// Reads the stored form. Input over k_max_wrapped_json_bytes: InvalidFormat "wrapped key
// exceeds size cap", unread. Unreadable JSON: InvalidFormat "wrapped key parse: " and the
// first fault with its position. Does not check the version, algorithm or nonce.
[[nodiscard]] std::expected<WrappedKey, CryptoError> wrapped_from_bytes(std::span<const std::uint8_t> json);

}  // namespace tarnwell::crypto::keys
