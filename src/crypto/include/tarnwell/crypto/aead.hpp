// Sealed blobs: XChaCha20-Poly1305 under a Key32 with a fresh random 24-byte nonce, bound
// to caller-chosen associated data, and their stored form {"v":1,"n":"…","ct":"…"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/key32.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::aead {

inline constexpr std::uint8_t k_sealed_version = 1;
inline constexpr std::size_t k_nonce_bytes = 24;
inline constexpr std::size_t k_tag_bytes = 16;
// The stored form is refused unread beyond this size (inclusive limit).
inline constexpr std::size_t k_max_sealed_json_bytes = 67'108'864;

struct SealedBlob {
  std::uint8_t v = k_sealed_version;
  std::vector<std::uint8_t> n;   // nonce, 24 bytes when written by seal
  std::vector<std::uint8_t> ct;  // ciphertext followed by the 16-byte tag
  friend bool operator==(const SealedBlob&, const SealedBlob&) = default;
};

// Encrypts `plaintext` under `key` with associated data `aad`. Errors: Encryption when
// the cipher refuses (a plaintext beyond its limit).
[[nodiscard]] std::expected<SealedBlob, CryptoError> seal(const Key32& key, std::span<const std::uint8_t> aad,
                                                          std::span<const std::uint8_t> plaintext);

// Checks, in order: version 1 (InvalidFormat "unknown sealed-blob version N"), a 24-byte
// nonce (InvalidFormat "bad nonce length"), then authenticates and decrypts (Integrity
// for a short ct, a wrong key, other associated data or any tampering). The plaintext
// is returned in zeroing memory; nothing of it is returned on failure.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open(const Key32& key, std::span<const std::uint8_t> aad,
                                                           const SealedBlob& blob);

// seal of the UTF-8 bytes of `plaintext`, returned as sealed_to_bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> seal_str(const Key32& key,
                                                                             std::span<const std::uint8_t> aad,
                                                                             std::string_view plaintext);
// sealed_from_bytes, open, then InvalidFormat "not utf-8" unless the plaintext is UTF-8.
[[nodiscard]] std::expected<std::string, CryptoError> open_str(const Key32& key, std::span<const std::uint8_t> aad,
                                                               std::span<const std::uint8_t> json);

// Compact JSON with the members v, n, ct in that order.
[[nodiscard]] std::vector<std::uint8_t> sealed_to_bytes(const SealedBlob& blob);

// Reads the stored form. Input over k_max_sealed_json_bytes: InvalidFormat "sealed blob
// exceeds size cap", unread. Unreadable JSON: InvalidFormat "sealed blob parse: " and the
// first fault with its position. Does not check the version or the nonce length.
[[nodiscard]] std::expected<SealedBlob, CryptoError> sealed_from_bytes(std::span<const std::uint8_t> json);

}  // namespace tarnwell::crypto::aead
