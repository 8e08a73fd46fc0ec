// Ed25519 (RFC 8032, pure) with libsodium's results: signatures byte for byte those of
// crypto_sign_ed25519_detached and verdicts those of its strict detached verification
// (a non-canonical S, a small-order public key and a small-order R are refused), computed
// with libsodium's group and scalar arithmetic but the faster SHA-512 of sha512.hpp, and
// with the message hashed in pieces so that it is never joined to its framing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sha512.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto::ed25519 {

inline constexpr std::size_t k_seed_bytes = 32;
inline constexpr std::size_t k_public_key_bytes = 32;

using PublicKey = std::array<std::uint8_t, k_public_key_bytes>;

// libsodium's 64-byte secret key: the seed followed by its public key. Move-only and
// zeroed when dropped.
class SecretKey final {
 public:
  [[nodiscard]] static SecretKey generate();
  [[nodiscard]] static SecretKey from_seed(std::span<const std::uint8_t, k_seed_bytes> seed);

  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();

  [[nodiscard]] std::span<const std::uint8_t, k_seed_bytes> seed() const;
  [[nodiscard]] PublicKey public_key() const;
  // Pure Ed25519 over `prefix` ‖ `message`, the two hashed in turn, never joined.
  [[nodiscard]] sign::Signature sign(std::span<const std::uint8_t> prefix,
                                     std::span<const std::uint8_t> message) const;

 private:
  SecretKey() = default;
  std::array<std::uint8_t, 64> m_sk{};
};

// RFC 8032 section 5.1.3 decoding: y below p, and x² = (y² - 1) / (d·y² + 1) a square with
// x = 0 only under a clear sign bit. Says nothing of the point's order.
[[nodiscard]] bool decodes_to_point(std::span<const std::uint8_t, k_public_key_bytes> key);

// How Verifier reaches its verdict; both give libsodium's.
enum class VerifyPath : std::uint8_t {
  // A message of up to k_held_message_bytes is kept and handed whole to libsodium's own
  // verification; a longer one takes the composed check.
  BySize,
  // Always the composed check: the fast SHA-512 and libsodium's group arithmetic. Its fixed
  // cost is about twice that of libsodium's verification (the exposed scalar multiplication
  // is constant-time and checks the subgroup), which the faster hash repays from some
  // 60 KB of message on.
  Composed,
};

inline constexpr std::size_t k_held_message_bytes = 65536;

// Strict verification of `signature` over a message given in pieces, in order. Its
// verdict is crypto_sign_ed25519_verify_detached's over the pieces joined.
class Verifier final {
 public:
  // Any signature length is taken; only 64 bytes can pass.
  Verifier(const PublicKey& key, std::span<const std::uint8_t> signature, VerifyPath path = VerifyPath::BySize);

  void update(std::span<const std::uint8_t> piece);
  // True when the signature is valid for the pieces given so far.
  [[nodiscard]] bool finish() &&;

 private:
  void start_hashing();

  PublicKey m_key;
  sign::Signature m_signature{};
  // False when the checks that need no hash already refuse the signature: nothing is
  // hashed or kept then.
  bool m_plausible = false;
  bool m_hashing = false;
  // The message so far, while it is short enough for libsodium's verification.
  std::vector<std::uint8_t> m_held;
  sha512::Hasher m_hash;
};

// Strict verification of `signature` (any length; only 64 bytes can pass) over `prefix` ‖
// `message`, with Verifier.
[[nodiscard]] bool verify(const PublicKey& key, std::span<const std::uint8_t> prefix,
                          std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

}  // namespace tarnwell::crypto::ed25519

namespace tarnwell::crypto::sign {

// Builds key pairs from parts that are already checked, or, in tests, deliberately not.
struct SigningKeypairAccess {
  [[nodiscard]] static SigningKeypair from_ed25519(ed25519::SecretKey key);
  // A pair whose public half is `public_key` whatever the seed: only for tests that need a
  // pair that does not belong together.
  [[nodiscard]] static SigningKeypair mismatched_ed25519(std::span<const std::uint8_t, 32> seed,
                                                         const ed25519::PublicKey& public_key);
};

}  // namespace tarnwell::crypto::sign
