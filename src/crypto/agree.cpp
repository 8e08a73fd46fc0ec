/*
 * Builds, stores and encodes X25519 and P-256 key-agreement keys. The factories switch on the
 * algorithm, and the two signing algorithms fall through to one shared refusal. Parsing happens
 * once, when a key is built: a public key then holds only raw key bytes, and its canonical form
 * and fingerprint are worked out from those on demand. A key pair stores just the private key in a
 * variant, and reads both its algorithm and its public key off the alternative held there.
 */
#include "tarnwell/crypto/agree.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include <sodium.h>

#include "der.hpp"
#include "p256.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/key32.hpp"
#include "tarnwell/crypto/random.hpp"

namespace tarnwell::crypto::agree {
namespace {

constexpr std::size_t k_x25519_bytes = 32;
constexpr std::size_t k_max_public_bytes = 8192;

// One constant is the length of both the public key and the private scalar. libsodium gets bare
// pointers to these buffers, so a size mismatch has to stop the build.
static_assert(crypto_scalarmult_BYTES == k_x25519_bytes);
static_assert(crypto_scalarmult_SCALARBYTES == k_x25519_bytes);

CryptoError not_agreement(KeyAlgorithm algorithm) {
  return CryptoError::unsupported(std::string(algorithm_name(algorithm)) + " is not a key-agreement algorithm");
}

}  // namespace

// ---- PublicAgreementKey ----

std::expected<PublicAgreementKey, CryptoError> PublicAgreementKey::from_canonical_bytes(
    KeyAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
  // The cap comes before the switch, so oversized input never reaches the DER parser and gets this
  // error whatever the algorithm: 8192 bytes pass, 8193 do not.
  if (bytes.size() > k_max_public_bytes) {
    return std::unexpected(CryptoError::invalid_format("public key exceeds size cap"));
  }
  switch (algorithm) {
    case KeyAlgorithm::X25519:
      if (bytes.size() != k_x25519_bytes) {
        return std::unexpected(CryptoError::invalid_format("x25519 public key must be 32 bytes"));
      }
      // Length is the only check made here, as X25519 takes any 32-byte string as a public key.
      return PublicAgreementKey(algorithm, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    case KeyAlgorithm::EcdhP256: {
      const auto point = p256::from_spki(bytes);
      if (!point) {
        return std::unexpected(CryptoError::invalid_format("p256 spki parse (invalid point?)"));
      }
      // Only the point is kept, not the DER it came in, so a compressed and an uncompressed
      // encoding of one key end up as the same stored bytes.
      return PublicAgreementKey(algorithm, std::vector<std::uint8_t>(point->begin(), point->end()));
    }
    // Named one by one with no default, so that a compiler can warn here when an algorithm is
    // added to the enum.
    case KeyAlgorithm::Ed25519:
    case KeyAlgorithm::EcdsaP256:
      break;
  }
  return std::unexpected(not_agreement(algorithm));
}

std::expected<std::vector<std::uint8_t>, CryptoError> PublicAgreementKey::to_canonical_bytes() const {
  switch (m_algorithm) {
    case KeyAlgorithm::X25519:
      return m_key;
    case KeyAlgorithm::EcdhP256: {
      p256::Point point{};
      // Reads a whole point without checking the length of m_key. That holds because
      // from_canonical_bytes() and public_key() store exactly one point for this algorithm.
      std::copy_n(m_key.begin(), point.size(), point.begin());
      auto der = der::encode_p256_spki(point);
      if (!der) {
        return std::unexpected(CryptoError::invalid_format("p256 spki encode"));
      }
      return std::move(*der);
    }
    case KeyAlgorithm::Ed25519:
    case KeyAlgorithm::EcdsaP256:
      break;
  }
  // Unreachable: a PublicAgreementKey is only ever built for an agreement algorithm.
  return std::unexpected(not_agreement(m_algorithm));
}

std::expected<std::string, CryptoError> PublicAgreementKey::fingerprint() const {
  TW_TRY_ASSIGN(const std::vector<std::uint8_t> canonical, to_canonical_bytes());
  // The algorithm name goes in beside the key bytes, so one P-256 key has different fingerprints
  // for agreement and for signing.
  return hash::fingerprint(algorithm_name(m_algorithm), canonical);
}

// ---- AgreementKeypair ----

struct AgreementKeypair::Impl {
  // The alternative held is the sole record of the algorithm, so each algorithm needs a type of
  // its own here.
  std::variant<Key32, p256::PrivateKey> key;
};

AgreementKeypair::AgreementKeypair(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from pair has a null m_impl, and its other methods must not be called.
AgreementKeypair::AgreementKeypair(AgreementKeypair&&) noexcept = default;
AgreementKeypair& AgreementKeypair::operator=(AgreementKeypair&&) noexcept = default;
AgreementKeypair::~AgreementKeypair() = default;

std::expected<AgreementKeypair, CryptoError> AgreementKeypair::generate(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::X25519:
      return AgreementKeypair(std::make_unique<Impl>(Impl{keys::random_key32()}));
    case KeyAlgorithm::EcdhP256:
      return AgreementKeypair(std::make_unique<Impl>(Impl{p256::PrivateKey::generate()}));
    case KeyAlgorithm::Ed25519:
    case KeyAlgorithm::EcdsaP256:
      break;
  }
  return std::unexpected(not_agreement(algorithm));
}

std::expected<AgreementKeypair, CryptoError> AgreementKeypair::from_private_bytes(KeyAlgorithm algorithm,
                                                                                 std::span<const std::uint8_t> bytes) {
  switch (algorithm) {
    case KeyAlgorithm::X25519:
      if (bytes.size() != k_x25519_bytes) {
        return std::unexpected(CryptoError::invalid_format("x25519 private key must be 32 bytes"));
      }
      // first<32>() requires at least 32 bytes, which the length check above ensures. The scalar
      // is stored as given, without clamping.
      return AgreementKeypair(std::make_unique<Impl>(Impl{Key32(bytes.first<k_x25519_bytes>())}));
    case KeyAlgorithm::EcdhP256: {
      auto key = p256::from_pkcs8(bytes);
      if (!key) {
        return std::unexpected(CryptoError::invalid_format("p256 pkcs8 parse"));
      }
      return AgreementKeypair(std::make_unique<Impl>(Impl{std::move(*key)}));
    }
    case KeyAlgorithm::Ed25519:
    case KeyAlgorithm::EcdsaP256:
      break;
  }
  return std::unexpected(not_agreement(algorithm));
}

KeyAlgorithm AgreementKeypair::algorithm() const {
  // Anything other than a Key32 is reported as P-256, so a third alternative would need its own
  // branch here and in the methods below.
  return std::holds_alternative<Key32>(m_impl->key) ? KeyAlgorithm::X25519 : KeyAlgorithm::EcdhP256;
}

PublicAgreementKey AgreementKeypair::public_key() const {
  if (const auto* secret = std::get_if<Key32>(&m_impl->key)) {
    // libsodium clamps its own copy of the scalar; the stored secret stays as it is.
    std::vector<std::uint8_t> u(k_x25519_bytes);
    const int rc = ::crypto_scalarmult_base(u.data(), secret->bytes().data());
    // This method returns a plain key and has no way to report an error, so a non-zero result
    // counts as a broken invariant.
    TW_INVARIANT(rc == 0, "X25519 public key derivation failed");
    return PublicAgreementKey(KeyAlgorithm::X25519, std::move(u));
  }
  const p256::Point& point = std::get<p256::PrivateKey>(m_impl->key).public_point();
  return PublicAgreementKey(KeyAlgorithm::EcdhP256, std::vector<std::uint8_t>(point.begin(), point.end()));
}

std::expected<SecretBytes, CryptoError> AgreementKeypair::to_private_bytes() const {
  if (const auto* secret = std::get_if<Key32>(&m_impl->key)) {
    // X25519 exports the raw 32 bytes and P-256 a PKCS#8 document, the same forms that
    // from_private_bytes() reads.
    return SecretBytes(secret->bytes().begin(), secret->bytes().end());
  }
  auto der = p256::to_pkcs8(std::get<p256::PrivateKey>(m_impl->key));
  if (!der) {
    return std::unexpected(CryptoError::invalid_format("p256 pkcs8 encode"));
  }
  return std::move(*der);
}

}  // namespace tarnwell::crypto::agree
