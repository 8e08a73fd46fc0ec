// Key material of any algorithm as one value, and MaterialOnDisk, the JSON record
// {"v":1,"alg":…,"priv":…} that is sealed into a key record or an export package. The
// record holds the private key in the clear: callers seal it at once and drop it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarnwell/crypto/agree.hpp"
#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/secret.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto::material {

inline constexpr std::size_t k_max_record_bytes = 16'384;

// A public key of any of the four algorithms. A plain copyable value.
class PublicKeyMaterial final {
 public:
  explicit PublicKeyMaterial(sign::PublicSigningKey key) : m_key(std::move(key)) {}
  explicit PublicKeyMaterial(agree::PublicAgreementKey key) : m_key(std::move(key)) {}

  // Signing algorithms: PublicSigningKey::from_spki_der, and the document's algorithm must
  // be the requested one, else Unsupported "public key algorithm does not match record".
  // Agreement algorithms: PublicAgreementKey::from_canonical_bytes.
  [[nodiscard]] static std::expected<PublicKeyMaterial, CryptoError> from_canonical_bytes(
      KeyAlgorithm algorithm, std::span<const std::uint8_t> bytes);

  [[nodiscard]] KeyAlgorithm algorithm() const;
  // SubjectPublicKeyInfo for ed25519, ecdsa_p256 and ecdh_p256; the raw 32 bytes for x25519.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> to_canonical_bytes() const;
  [[nodiscard]] std::expected<std::string, CryptoError> fingerprint() const;

  // The key inside, or nullptr when it is of the other kind.
  [[nodiscard]] const sign::PublicSigningKey* signing_key() const { return std::get_if<sign::PublicSigningKey>(&m_key); }
  [[nodiscard]] const agree::PublicAgreementKey* agreement_key() const {
    return std::get_if<agree::PublicAgreementKey>(&m_key);
  }

  friend bool operator==(const PublicKeyMaterial&, const PublicKeyMaterial&) = default;

 private:
  std::variant<sign::PublicSigningKey, agree::PublicAgreementKey> m_key;
};

// A private key pair of any of the four algorithms. Move-only; secrets zeroed on drop.
class KeyMaterial final {
 public:
  explicit KeyMaterial(sign::SigningKeypair pair) : m_key(std::move(pair)) {}
  explicit KeyMaterial(agree::AgreementKeypair pair) : m_key(std::move(pair)) {}

  // A fresh key pair of `algorithm` from the operating system's random source.
  [[nodiscard]] static std::expected<KeyMaterial, CryptoError> generate(KeyAlgorithm algorithm);

  // Reads a MaterialOnDisk record. InvalidFormat, checked in this order: "material exceeds
  // size cap" (over 16384 bytes, nothing parsed); "material parse" (not exactly one JSON
  // object with v an integer 0-255, alg and priv strings, none repeated; unknown members
  // ignored); "unknown material version <v>"; "unknown algorithm <alg>"; "material base64"
  // (priv not strict base64). Then the errors of SigningKeypair::from_pkcs8_der or
  // AgreementKeypair::from_private_bytes as they are. Every copy of priv is zeroed.
  [[nodiscard]] static std::expected<KeyMaterial, CryptoError> from_bytes(std::span<const std::uint8_t> bytes);

  [[nodiscard]] KeyAlgorithm algorithm() const;
  [[nodiscard]] PublicKeyMaterial public_key() const;

  // The signing pair inside; Unsupported "agreement key cannot sign" for an agreement key.
  [[nodiscard]] std::expected<std::reference_wrapper<const sign::SigningKeypair>, CryptoError> as_signing() const;

  // The compact MaterialOnDisk JSON, members in the order v, alg, priv; priv is the base64
  // of the PKCS#8 DER (ed25519, ecdsa_p256, ecdh_p256) or of the 32 raw bytes (x25519).
  [[nodiscard]] std::expected<SecretBytes, CryptoError> to_bytes() const;

 private:
  std::variant<sign::SigningKeypair, agree::AgreementKeypair> m_key;
};

}  // namespace tarnwell::crypto::material
