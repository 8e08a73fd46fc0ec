// Signing keys (Ed25519, ECDSA P-256 with SHA-256) and the framing every signature covers:
// "tarnwell/sig/v1" 0x00 context 0x00 payload, so that a signature made under one context
// never verifies under another. Callers pass their payload and context, never framed bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto {

// The toolkit's key algorithms. The numbers and the wire names are stored with every key
// and enter its fingerprint: never renumber or rename them.
enum class KeyAlgorithm : std::uint8_t {
  Ed25519 = 0,    // "ed25519", signing
  EcdsaP256 = 1,  // "ecdsa_p256", signing
  X25519 = 2,     // "x25519", agreement
  EcdhP256 = 3,   // "ecdh_p256", agreement
};

[[nodiscard]] std::string_view algorithm_name(KeyAlgorithm algorithm) noexcept;
// Exact, case-sensitive match of a wire name; nullopt for any other text.
[[nodiscard]] std::optional<KeyAlgorithm> algorithm_from_name(std::string_view name) noexcept;
[[nodiscard]] bool is_signing_algorithm(KeyAlgorithm algorithm) noexcept;

}  // namespace tarnwell::crypto

namespace tarnwell::crypto::sign {

// Signing contexts; the name enters every framed message, so existing names and numbers
// must never change.
enum class SigningContext : std::uint8_t {
  Message = 0,
  File = 1,
  DeviceCertificate = 2,
  Policy = 3,
  UpdateManifest = 4,
  Webhook = 5,
  AuthenticationChallenge = 6,
  AuditCheckpoint = 7,
  BackupManifest = 8,
  Revocation = 9,
  SshAuthentication = 10,
  ApplicationSession = 11,
  CodeArtifact = 12,
};

// The context's wire name, e.g. "message", "audit_checkpoint".
[[nodiscard]] std::string_view context_name(SigningContext context) noexcept;

inline constexpr std::size_t k_max_payload_bytes = 134'217'728;  // 128 MiB, inclusive
inline constexpr std::size_t k_signature_bytes = 64;

// Ed25519 R‖S, or ECDSA r‖s as two 32-byte big-endian integers.
using Signature = std::array<std::uint8_t, k_signature_bytes>;

// The framed message. InvalidParameter "payload exceeds framing cap" over 128 MiB.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> frame_message(
    SigningContext context, std::span<const std::uint8_t> payload);

// The framed message in one buffer that the caller fills in place: the framing for a
// context, then room for the payload. A payload read from a file straight into payload() is
// therefore held once, framing included. Move-only: a copy would hold the payload twice.
class FramedMessage final {
 public:
  // The framing for `context` followed by `payload_size` bytes whose content is unspecified
  // until written through payload(). Any size is accepted; signing and verification refuse
  // a payload over k_max_payload_bytes with the framing error.
  FramedMessage(SigningContext context, std::size_t payload_size);
  // The framing followed by a copy of `payload`.
  [[nodiscard]] static FramedMessage copy_of(SigningContext context, std::span<const std::uint8_t> payload);

  FramedMessage(FramedMessage&&) noexcept = default;
  FramedMessage& operator=(FramedMessage&&) noexcept = default;
  FramedMessage(const FramedMessage&) = delete;
  FramedMessage& operator=(const FramedMessage&) = delete;
  ~FramedMessage() = default;

  [[nodiscard]] SigningContext context() const { return m_context; }
  [[nodiscard]] std::span<std::uint8_t> payload() { return {m_buffer.get() + m_header_size, payload_size()}; }
  [[nodiscard]] std::span<const std::uint8_t> payload() const {
    return {m_buffer.get() + m_header_size, payload_size()};
  }
  [[nodiscard]] std::size_t payload_size() const { return m_size - m_header_size; }
  // "tarnwell/sig/v1" 0x00 context 0x00: what precedes the payload.
  [[nodiscard]] std::span<const std::uint8_t> framing() const { return {m_buffer.get(), m_header_size}; }
  // Framing and payload: the bytes that a signature covers.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {m_buffer.get(), m_size}; }

  // Sets the payload's length, keeping its leading bytes; added bytes are unspecified. For a
  // source that turned out shorter or longer than announced. Growing past the room made so
  // far moves the buffer, copying the payload once more.
  void resize_payload(std::size_t payload_size);

 private:
  SigningContext m_context;
  std::size_t m_header_size = 0;
  std::size_t m_size = 0;  // framing and payload
  std::size_t m_capacity = 0;
  std::unique_ptr<std::uint8_t[]> m_buffer;
};

class StreamingVerifier;

// A public signing key: an Ed25519 key that decodes to a curve point, or a P-256 point
// other than the identity. A plain copyable value.
class PublicSigningKey final {
 public:
  // Reads an Ed25519 or P-256 SubjectPublicKeyInfo (a P-256 point compressed or not); the
  // algorithm follows from the document. InvalidFormat "public key exceeds size cap" over
  // 8192 bytes, else "not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)".
  [[nodiscard]] static std::expected<PublicSigningKey, CryptoError> from_spki_der(std::span<const std::uint8_t> der);

  [[nodiscard]] KeyAlgorithm algorithm() const { return m_algorithm; }
  // The raw key: 32 Ed25519 bytes, or the 65-byte uncompressed SEC1 point.
  [[nodiscard]] std::span<const std::uint8_t> key_bytes() const { return m_key; }

  // Success when `signature` is a valid signature of the framed payload. Over the framing
  // cap: the framing error, before any check; every other failure (length, r or s out of
  // range, a non-canonical Ed25519 S, small-order points, a wrong signature): BadSignature.
  [[nodiscard]] std::expected<void, CryptoError> verify(SigningContext context, std::span<const std::uint8_t> payload,
                                                        std::span<const std::uint8_t> signature) const;
  // The same check over a message framed in place; the payload is not copied.
  [[nodiscard]] std::expected<void, CryptoError> verify(const FramedMessage& message,
                                                        std::span<const std::uint8_t> signature) const;
  // The same check over a payload that the caller feeds in pieces to the returned verifier,
  // so that a file can be hashed as it is read and never held whole. Never fails here: a
  // malformed signature is reported by the verifier's finish.
  [[nodiscard]] StreamingVerifier begin_verify(SigningContext context, std::span<const std::uint8_t> signature) const;

  // The canonical form: 44 bytes for Ed25519, 91 (uncompressed point) for P-256.
  // InvalidFormat "ed25519 spki encode" / "p256 spki encode" if the writer fails.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, CryptoError> to_spki_der() const;
  // The fingerprint of the SubjectPublicKeyInfo under "ed25519" or "ecdsa_p256".
  [[nodiscard]] std::expected<std::string, CryptoError> fingerprint() const;

  friend bool operator==(const PublicSigningKey&, const PublicSigningKey&) = default;

 private:
  friend class SigningKeypair;
  PublicSigningKey(KeyAlgorithm algorithm, std::vector<std::uint8_t> key)
      : m_algorithm(algorithm), m_key(std::move(key)) {}
  KeyAlgorithm m_algorithm;
  std::vector<std::uint8_t> m_key;
};

// The check of one signature over a framed payload given in pieces, in order (made by
// PublicSigningKey::begin_verify). Verdict and errors are those of PublicSigningKey::verify
// over the pieces joined. Holds no reference to the key. Move-only.
class StreamingVerifier final {
 public:
  StreamingVerifier(StreamingVerifier&&) noexcept;
  StreamingVerifier& operator=(StreamingVerifier&&) noexcept;
  StreamingVerifier(const StreamingVerifier&) = delete;
  StreamingVerifier& operator=(const StreamingVerifier&) = delete;
  ~StreamingVerifier();

  // Adds the next piece of the payload. InvalidParameter "payload exceeds framing cap" as
  // soon as the pieces add up to more than k_max_payload_bytes, and from every call after
  // it: the caller can stop reading there.
  [[nodiscard]] std::expected<void, CryptoError> update(std::span<const std::uint8_t> piece);
  // Success when the signature is valid for the payload given. A payload over the cap: the
  // framing error, whatever the signature; every other failure: BadSignature.
  [[nodiscard]] std::expected<void, CryptoError> finish() &&;

 private:
  friend class PublicSigningKey;
  struct Impl;
  explicit StreamingVerifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// A signing key pair: an Ed25519 seed with its public key, or a P-256 scalar d in 1..n-1
// with d·G. Move-only; the secret is zeroed when the pair is dropped.
class SigningKeypair final {
 public:
  // A fresh pair from the operating system's random source. Unsupported "<name> is not a
  // signing algorithm" for an agreement algorithm.
  [[nodiscard]] static std::expected<SigningKeypair, CryptoError> generate(KeyAlgorithm algorithm);

  // Ed25519: PKCS#8 version 1 or 2; a carried public key must be the seed's own; else
  // InvalidFormat "ed25519 pkcs8 parse". P-256: PKCS#8 with id-ecPublicKey / prime256v1
  // holding an ECPrivateKey with d in 1..n-1, optional inner parameters naming P-256 and an
  // optional public point equal to d·G; else InvalidFormat "p256 pkcs8 parse". Agreement
  // algorithms: Unsupported "<name> is not a signing algorithm", whatever the bytes.
  [[nodiscard]] static std::expected<SigningKeypair, CryptoError> from_pkcs8_der(KeyAlgorithm algorithm,
                                                                                 std::span<const std::uint8_t> der);

  SigningKeypair(SigningKeypair&&) noexcept;
  SigningKeypair& operator=(SigningKeypair&&) noexcept;
  SigningKeypair(const SigningKeypair&) = delete;
  SigningKeypair& operator=(const SigningKeypair&) = delete;
  ~SigningKeypair();

  [[nodiscard]] KeyAlgorithm algorithm() const;
  [[nodiscard]] PublicSigningKey public_key() const;

  // Signs the framed payload: pure Ed25519, or deterministic ECDSA (RFC 6979) over its
  // SHA-256 digest with s left as computed. Fails only with the framing error.
  [[nodiscard]] std::expected<Signature, CryptoError> sign(SigningContext context,
                                                           std::span<const std::uint8_t> payload) const;
  // The same signature over a message framed in place; the payload is not copied.
  [[nodiscard]] std::expected<Signature, CryptoError> sign(const FramedMessage& message) const;

  // Signs "tarnwell-self-test" under "message" and verifies it with the pair's own public
  // key: BadSignature when the two halves do not belong together.
  [[nodiscard]] std::expected<void, CryptoError> self_test() const;

  // Ed25519: PKCS#8 version 2 with the public key, 83 bytes. P-256: PKCS#8 holding an
  // ECPrivateKey with the uncompressed point and no inner parameters, 138 bytes.
  // InvalidFormat "ed25519 pkcs8 encode" / "p256 pkcs8 encode" if the writer fails.
  [[nodiscard]] std::expected<SecretBytes, CryptoError> to_pkcs8_der() const;

 private:
  friend struct SigningKeypairAccess;
  struct Impl;
  explicit SigningKeypair(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tarnwell::crypto::sign
