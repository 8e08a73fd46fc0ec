#include "sign_ed25519.hpp"

#include <algorithm>
#include <array>

#include <sodium.h>

#include "sha512.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/crypto/random.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::ed25519 {

static_assert(crypto_sign_SEEDBYTES == k_seed_bytes);
static_assert(crypto_sign_PUBLICKEYBYTES == k_public_key_bytes);
static_assert(crypto_sign_SECRETKEYBYTES == 64);
static_assert(crypto_sign_BYTES == sign::k_signature_bytes);

namespace {

// Secret bytes that live for one signature: the expanded key, the nonce and what they make.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { secure_zero(bytes.data(), bytes.size()); }
};

}  // namespace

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

sign::Signature SecretKey::sign(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message) const {
  // The steps of crypto_sign_ed25519_detached, each with the same inputs, so that the bytes
  // come out the same:
  //   az = SHA-512(seed); a = az[0..32) clamped; the nonce key is az[32..64)
  //   r = SHA-512(nonce key ‖ M) mod L; R = [r]B
  //   k = SHA-512(R ‖ A ‖ M) mod L; S = (r + k·a) mod L
  // with A the public key stored after the seed, as libsodium takes it.
  Wiped<64> az;
  {
    sha512::Hasher hash;
    hash.update(seed());
    hash.finish(az.bytes);
  }
  Wiped<64> nonce_digest;
  {
    sha512::Hasher hash;
    hash.update(std::span<const std::uint8_t>(az.bytes).subspan(32));
    hash.update(prefix);
    hash.update(message);
    hash.finish(nonce_digest.bytes);
  }
  Wiped<32> r;
  ::crypto_core_ed25519_scalar_reduce(r.bytes.data(), nonce_digest.bytes.data());

  sign::Signature out{};
  if (::crypto_scalarmult_ed25519_base_noclamp(out.data(), r.bytes.data()) != 0) {
    // Refused only for r = 0, whose multiple is the neutral element: libsodium's signing
    // writes that point's encoding.
    std::ranges::fill(out, 0);
    out[0] = 1;
  }
  std::copy_n(m_sk.begin() + k_seed_bytes, k_public_key_bytes, out.begin() + 32);

  std::array<std::uint8_t, 64> k_digest{};
  {
    sha512::Hasher hash;
    hash.update(out);  // R ‖ A
    hash.update(prefix);
    hash.update(message);
    hash.finish(k_digest);
  }
  std::array<std::uint8_t, 32> k{};
  ::crypto_core_ed25519_scalar_reduce(k.data(), k_digest.data());

  az.bytes[0] &= 248;
  az.bytes[31] &= 127;
  az.bytes[31] |= 64;
  // k·a mod L (libsodium's scalar product takes a as it is, up to 2^255, like its signing
  // does), then r added as a 64-byte number and the sum reduced: S in [0, L). Adding here
  // rather than with crypto_core_ed25519_scalar_add keeps every copy of r in memory that is
  // wiped.
  Wiped<64> sum;
  ::crypto_core_ed25519_scalar_mul(sum.bytes.data(), k.data(), az.bytes.data());
  Wiped<64> r_wide;
  std::ranges::copy(r.bytes, r_wide.bytes.begin());
  ::sodium_add(sum.bytes.data(), r_wide.bytes.data(), sum.bytes.size());
  ::crypto_core_ed25519_scalar_reduce(out.data() + 32, sum.bytes.data());
  return out;
}

}  // namespace tarnwell::crypto::ed25519
