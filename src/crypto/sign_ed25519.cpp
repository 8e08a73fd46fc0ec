#include "sign_ed25519.hpp"

#include <algorithm>
#include <exception>

#include <botan/bigint.h>
#include <botan/numthry.h>
#include <sodium.h>

#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/crypto/random.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::ed25519 {

static_assert(crypto_sign_SEEDBYTES == k_seed_bytes);
static_assert(crypto_sign_PUBLICKEYBYTES == k_public_key_bytes);
static_assert(crypto_sign_SECRETKEYBYTES == 64);
static_assert(crypto_sign_BYTES == sign::k_signature_bytes);

SecretKey SecretKey::generate() {
  std::array<std::uint8_t, k_seed_bytes> seed{};
  keys::random_fill(seed);
  SecretKey key = from_seed(seed);
  secure_zero(seed.data(), seed.size());
  return key;
}

SecretKey SecretKey::from_seed(std::span<const std::uint8_t, k_seed_bytes> seed) {
  SecretKey key;
  PublicKey public_key{};
  const int rc = ::crypto_sign_seed_keypair(public_key.data(), key.m_sk.data(), seed.data());
  TW_INVARIANT(rc == 0, "Ed25519 key derivation failed");
  return key;
}

SecretKey::SecretKey(SecretKey&& other) noexcept : m_sk(other.m_sk) { secure_zero(other.m_sk.data(), other.m_sk.size()); }

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  if (this != &other) {
    m_sk = other.m_sk;
    secure_zero(other.m_sk.data(), other.m_sk.size());
  }
  return *this;
}

SecretKey::~SecretKey() { secure_zero(m_sk.data(), m_sk.size()); }

std::span<const std::uint8_t, k_seed_bytes> SecretKey::seed() const {
  return std::span<const std::uint8_t, k_seed_bytes>(m_sk.data(), k_seed_bytes);
}

PublicKey SecretKey::public_key() const {
  PublicKey out{};
  std::copy_n(m_sk.begin() + k_seed_bytes, k_public_key_bytes, out.begin());
  return out;
}

sign::Signature SecretKey::sign(std::span<const std::uint8_t> message) const {
  sign::Signature out{};
  const int rc = ::crypto_sign_detached(out.data(), nullptr, message.data(), message.size(), m_sk.data());
  TW_INVARIANT(rc == 0, "signature operation failed");
  return out;
}

bool decodes_to_point(std::span<const std::uint8_t, k_public_key_bytes> key) {
  try {
    // The encoding is y little-endian with x's sign in the top bit.
    std::array<std::uint8_t, k_public_key_bytes> y_be{};
    std::reverse_copy(key.begin(), key.end(), y_be.begin());
    const bool x_sign = (y_be[0] & 0x80) != 0;
    y_be[0] &= 0x7f;

    const Botan::BigInt p = Botan::BigInt::power_of_2(255) - 19;
    const Botan::BigInt y = Botan::BigInt::decode(y_be.data(), y_be.size());
    if (y >= p) {
      return false;
    }
    // d = -121665 / 121666 mod p.
    const Botan::BigInt d = p - (Botan::BigInt(121665) * Botan::inverse_mod(Botan::BigInt(121666), p)) % p;
    const Botan::BigInt yy = (y * y) % p;
    const Botan::BigInt u = (yy + p - 1) % p;
    const Botan::BigInt v = (d * yy + 1) % p;
    const Botan::BigInt xx = (u * Botan::inverse_mod(v, p)) % p;
    if (xx.is_zero()) {
      return !x_sign;
    }
    // Euler's criterion: xx is a square exactly when xx^((p-1)/2) = 1.
    return Botan::power_mod(xx, (p - 1) >> 1, p) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) {
  if (signature.size() != sign::k_signature_bytes) {
    return false;
  }
  return ::crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.data()) == 0;
}

}  // namespace tarnwell::crypto::ed25519
