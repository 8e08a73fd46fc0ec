// Key-agreement keys: X25519 (RFC 7748) and ECDH over P-256. They are generated, stored,
// imported, exported and fingerprinted; this build computes no shared secret with them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/secret.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto::agree {

// An X25519 u-coordinate (any 32 bytes), or a P-256 point other than the identity. A plain
// copyable value.
class PublicAgreementKey final {
 public:
  // In this order: over 8192 bytes, InvalidFormat "public key exceeds size cap" (whatever
  // the algorithm); X25519 not 32 bytes, "x25519 public key must be 32 bytes"; P-256 not a
  // SubjectPublicKeyInfo with a valid point (compressed or not), "p256 spki parse (invalid
  // point?)"; a signing algorithm, Unsupported "<name> is not a key-agreement algorithm".
  [[nodiscard]] static std::expected<PublicAgreementKey, CryptoError> from_canonical_bytes(
      KeyAlgorithm algorithm, std::span<const std::uint8_t> bytes);

  [[nodiscard]] KeyAlgorithm algorithm() const { return m_algorithm; }
  // The raw key: 32 X25519 bytes, or the 65-byte uncompressed SEC1 point.
  [[nodiscard]] std::span<const std::uint8_t> key_bytes() const { return m_key; }

  // X25519: the 32 bytes. P-256: the 91-byte SubjectPublicKeyInfo with the uncompressed
  // point (InvalidFormat "p256 spki encode" if the writer fails).
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> to_canonical_bytes() const;
  // The fingerprint of the canonical bytes under "x25519" or "ecdh_p256".
  [[nodiscard]] std::expected<std::string, CryptoError> fingerprint() const;

  friend bool operator==(const PublicAgreementKey&, const PublicAgreementKey&) = default;

 private:
  friend class AgreementKeypair;
  PublicAgreementKey(KeyAlgorithm algorithm, std::vector<std::uint8_t> key)
      : m_algorithm(algorithm), m_key(std::move(key)) {}
  KeyAlgorithm m_algorithm;
  std::vector<std::uint8_t> m_key;
};

// An X25519 secret, kept exactly as generated or imported (clamped only when used), or a
// P-256 scalar d in 1..n-1. Move-only; the secret is zeroed when the pair is dropped.
class AgreementKeypair final {
 public:
  // A fresh pair from the operating system's random source. Unsupported "<name> is not a
  // key-agreement algorithm" for a signing algorithm.
  [[nodiscard]] static std::expected<AgreementKeypair, CryptoError> generate(KeyAlgorithm algorithm);

  // X25519: exactly 32 bytes, else InvalidFormat "x25519 private key must be 32 bytes".
  // P-256: PKCS#8 read as for an ECDSA key, else InvalidFormat "p256 pkcs8 parse".
  // Signing algorithms: Unsupported "<name> is not a key-agreement algorithm".
  [[nodiscard]] static std::expected<AgreementKeypair, CryptoError> from_private_bytes(
      KeyAlgorithm algorithm, std::span<const std::uint8_t> bytes);

  AgreementKeypair(AgreementKeypair&&) noexcept;
  AgreementKeypair& operator=(AgreementKeypair&&) noexcept;
  AgreementKeypair(const AgreementKeypair&) = delete;
  AgreementKeypair& operator=(const AgreementKeypair&) = delete;
  ~AgreementKeypair();

  [[nodiscard]] KeyAlgorithm algorithm() const;
  // X25519 of the clamped secret and the base point 9, or d·G.
  [[nodiscard]] PublicAgreementKey public_key() const;

  // X25519: the 32 secret bytes as stored. P-256: the 138-byte PKCS#8 of an ECDSA key
  // (InvalidFormat "p256 pkcs8 encode" if the writer fails).
  [[nodiscard]] std::expected<SecretBytes, CryptoError> to_private_bytes() const;

 private:
  struct Impl;
  explicit AgreementKeypair(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tarnwell::crypto::agree
