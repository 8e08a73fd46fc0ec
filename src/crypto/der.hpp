// The DER documents of our keys: PKCS#8 private keys (RFC 5208 / RFC 5958, with the RFC 8410
// and RFC 5915 contents) and SubjectPublicKeyInfo (RFC 8410, RFC 5480). Structure only:
// whether a scalar is in range, a point on the curve or a public key the seed's own is for
// the callers to decide. Private bytes travel in SecretBytes; nothing here throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::der {

inline constexpr std::size_t k_ed25519_key_bytes = 32;
inline constexpr std::size_t k_p256_scalar_bytes = 32;
inline constexpr std::size_t k_p256_point_bytes = 65;  // SEC1 uncompressed: 0x04, x, y

inline constexpr std::size_t k_ed25519_pkcs8_bytes = 83;
inline constexpr std::size_t k_p256_pkcs8_bytes = 138;
inline constexpr std::size_t k_ed25519_spki_bytes = 44;
inline constexpr std::size_t k_p256_spki_bytes = 91;

using Ed25519Key = std::array<std::uint8_t, k_ed25519_key_bytes>;

// PKCS#8 version 2 (OneAsymmetricKey, version field 1) for Ed25519: the seed as a
// CurvePrivateKey and the public key in [1] IMPLICIT. Exactly 83 bytes; nullopt only if the
// encoder itself failed.
[[nodiscard]] std::optional<SecretBytes> encode_ed25519_pkcs8(std::span<const std::uint8_t, 32> seed,
                                                              std::span<const std::uint8_t, 32> public_key);

// PKCS#8 version 1 with id-ecPublicKey / prime256v1 holding an ECPrivateKey (version 1, the
// 32-byte scalar, no [0] parameters, the uncompressed point in [1]). Exactly 138 bytes.
[[nodiscard]] std::optional<SecretBytes> encode_p256_pkcs8(std::span<const std::uint8_t, 32> scalar,
                                                           std::span<const std::uint8_t, 65> point);

// SubjectPublicKeyInfo: 44 bytes for Ed25519, 91 bytes for an uncompressed P-256 point.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_ed25519_spki(std::span<const std::uint8_t, 32> key);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_p256_spki(std::span<const std::uint8_t, 65> point);

struct Ed25519Pkcs8 {
  SecretBytes seed;                        // always 32 bytes
  std::optional<Ed25519Key> public_key;    // present only in a version 2 document
};

// Reads PKCS#8 version 1 or 2 naming 1.3.101.112 with no parameters; attributes are
// skipped. nullopt for anything else, trailing bytes included.
[[nodiscard]] std::optional<Ed25519Pkcs8> decode_ed25519_pkcs8(std::span<const std::uint8_t> der);

struct P256Pkcs8 {
  SecretBytes scalar;  // always 32 bytes, big-endian; not yet checked against n
  // SEC1 points the document carries (the ECPrivateKey's [1] and a version 2 document's
  // outer [1]), not yet decoded; each must be the scalar's own.
  std::vector<std::vector<std::uint8_t>> public_points;
};

// Reads PKCS#8 (version 1 or 2) naming id-ecPublicKey with namedCurve prime256v1 and
// holding an ECPrivateKey version 1 whose [0] parameters, if present, name prime256v1.
[[nodiscard]] std::optional<P256Pkcs8> decode_p256_pkcs8(std::span<const std::uint8_t> der);

// The 32 key bytes of an Ed25519 SubjectPublicKeyInfo (1.3.101.112, no parameters), not yet
// decoded as a point.
[[nodiscard]] std::optional<Ed25519Key> decode_ed25519_spki(std::span<const std::uint8_t> der);

// The SEC1 point of a SubjectPublicKeyInfo naming id-ecPublicKey with namedCurve prime256v1,
// not yet decoded.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_p256_spki(std::span<const std::uint8_t> der);

}  // namespace tarnwell::crypto::der
