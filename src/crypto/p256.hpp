// NIST P-256 through Botan 2: scalar generation, d·G, SEC1 point decoding and validation,
// and ECDSA with SHA-256 and RFC 6979 nonces in the fixed r‖s form. Shared by the signing
// and the agreement keys, whose P-256 halves are the same mathematics.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tarnwell/crypto/secret.hpp"

namespace Botan {
class ECDSA_PrivateKey;
class ECDSA_PublicKey;
class PK_Verifier;
}

namespace tarnwell::crypto::p256 {

inline constexpr std::size_t k_scalar_bytes = 32;
inline constexpr std::size_t k_point_bytes = 65;
inline constexpr std::size_t k_signature_bytes = 64;

// A SEC1 uncompressed point: 0x04, x, y.
using Point = std::array<std::uint8_t, k_point_bytes>;
using Signature = std::array<std::uint8_t, k_signature_bytes>;

// A secret scalar d in 1..n-1 with its public point d·G. Move-only; Botan keeps d in memory
// that is zeroed when released.
class PrivateKey final {
 public:
  // d from 32 random bytes read big-endian, drawn again while 0 or not below n.
  [[nodiscard]] static PrivateKey generate();
  // nullopt when the 32 big-endian bytes are 0 or not below n.
  [[nodiscard]] static std::optional<PrivateKey> from_scalar(std::span<const std::uint8_t, k_scalar_bytes> scalar);

  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  [[nodiscard]] const Point& public_point() const { return m_point; }
  // d as 32 big-endian bytes.
  [[nodiscard]] SecretBytes scalar() const;
  // ECDSA over SHA-256(prefix ‖ message), nonce per RFC 6979 (HMAC-SHA-256), r‖s with s
  // as computed (no low-s normalisation). The two parts are hashed in turn, never joined.
  // A failure is a defect and stops the program.
  [[nodiscard]] Signature sign(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message) const;

 private:
  explicit PrivateKey(std::unique_ptr<Botan::ECDSA_PrivateKey> key);
  std::unique_ptr<Botan::ECDSA_PrivateKey> m_key;
  Point m_point{};
};

// A compressed (0x02/0x03, x) or uncompressed (0x04, x, y) SEC1 point of P-256 that lies on
// the curve and is not the identity, in uncompressed form; nullopt otherwise (hybrid forms
// and the single zero byte included).
[[nodiscard]] std::optional<Point> decode_point(std::span<const std::uint8_t> sec1);

// ECDSA verification of `signature` over a message given in pieces, in order: the verdict
// of verify() over the pieces joined. Botan's SHA-256 takes the pieces; it uses the SHA
// extensions, and measured as fast as OpenSSL's here.
class Verifier final {
 public:
  // Any signature length is taken; only 64 bytes can pass.
  Verifier(const Point& point, std::span<const std::uint8_t> signature);
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;
  ~Verifier();

  void update(std::span<const std::uint8_t> piece);
  // True when the signature is valid for the pieces given so far.
  [[nodiscard]] bool finish() &&;

 private:
  Signature m_signature{};
  std::unique_ptr<Botan::ECDSA_PublicKey> m_key;
  // Null once the signature is known to fail: its length, r or s out of range, or an error
  // from Botan. Nothing is hashed then.
  std::unique_ptr<Botan::PK_Verifier> m_verifier;
};

// True when `signature` is 64 bytes, r and s lie in 1..n-1 and the ECDSA equation holds for
// SHA-256(prefix ‖ message). Either half of the s range is accepted.
[[nodiscard]] bool verify(const Point& point, std::span<const std::uint8_t> prefix,
                          std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

// The key of a P-256 PKCS#8 document (see der::decode_p256_pkcs8) whose scalar lies in
// 1..n-1 and whose carried points, if any, equal d·G; nullopt otherwise.
[[nodiscard]] std::optional<PrivateKey> from_pkcs8(std::span<const std::uint8_t> der);
// The 138-byte PKCS#8 document; nullopt only if the writer failed.
[[nodiscard]] std::optional<SecretBytes> to_pkcs8(const PrivateKey& key);

// The point of a P-256 SubjectPublicKeyInfo, validated as decode_point does.
[[nodiscard]] std::optional<Point> from_spki(std::span<const std::uint8_t> der);

}  // namespace tarnwell::crypto::p256
