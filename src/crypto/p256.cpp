/*
 * Converts between fixed-size byte strings and Botan's P-256 objects, checking ranges and curve
 * membership on the way in. Private keys come from generate() or from_pkcs8(), and both pass
 * through from_scalar(), where the range of d is checked. A signature is judged by a Verifier that
 * is built first, fed its pieces in order and then finished; verify() is that sequence for two
 * pieces. Refused input gives nullopt or false, while an exception during key construction or
 * signing goes to contracts::fatal.
 */
#include "p256.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>
#include <vector>

#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/point_gfp.h>
#include <botan/pubkey.h>

#include "botan_rng.hpp"
#include "der.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/crypto/random.hpp"

namespace tarnwell::crypto::p256 {
namespace {

// EMSA1 truncates the digest to the bit length of n, which for P-256 and SHA-256 keeps all
// of it: the digest is signed as FIPS 186-4 says. Botan derives the nonce from the scalar
// and this digest per RFC 6979.
constexpr const char* k_emsa = "EMSA1(SHA-256)";

Botan::EC_Group group() { return Botan::EC_Group("secp256r1"); }

// Used for d as well as for r and s: 0 and n both fail, so 1 and n-1 are the ends of the range.
bool in_scalar_range(const Botan::BigInt& value, const Botan::EC_Group& g) {
  return value.is_nonzero() && value < g.get_order();
}

Point encode_point(const Botan::PointGFp& point) {
  const std::vector<std::uint8_t> bytes = point.encode(Botan::PointGFp::UNCOMPRESSED);
  TW_INVARIANT(bytes.size() == k_point_bytes, "P-256 point encoding has the wrong length");
  Point out{};
  std::ranges::copy(bytes, out.begin());
  return out;
}

}  // namespace

PrivateKey::PrivateKey(std::unique_ptr<Botan::ECDSA_PrivateKey> key) : m_key(std::move(key)) {
  m_point = encode_point(m_key->public_point());
}

// Defaulted here, where the Botan type that the header only declares is complete, as unique_ptr
// needs to delete it. A moved-from key holds a null m_key, so sign() and scalar() must not be
// called on it.
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

PrivateKey PrivateKey::generate() {
  std::array<std::uint8_t, k_scalar_bytes> draw{};
  for (;;) {
    keys::random_fill(draw);
    auto key = from_scalar(draw);
    // A draw outside the range is thrown away, not reduced modulo n, which would make small values
    // likelier. The next fill overwrites it; the accepted one is zeroed.
    if (key) {
      secure_zero(draw.data(), draw.size());
      return std::move(*key);
    }
  }
}

std::optional<PrivateKey> PrivateKey::from_scalar(std::span<const std::uint8_t, k_scalar_bytes> scalar) {
  try {
    const Botan::EC_Group g = group();
    const Botan::BigInt d = Botan::BigInt::decode(scalar.data(), scalar.size());
    // Botan takes a zero scalar as a request for a new random key, so zero must be refused before
    // the constructor runs.
    if (!in_scalar_range(d, g)) {
      return std::nullopt;
    }
    OsRng rng;
    return PrivateKey(std::make_unique<Botan::ECDSA_PrivateKey>(rng, g, d));
  } catch (const std::exception&) {
    // Only allocation can fail here, for a scalar already known to be in range.
    contracts::fatal("P-256 key construction failed");
  }
}

SecretBytes PrivateKey::scalar() const {
  SecretBytes out(k_scalar_bytes);
  // Pads with leading zeros to the full 32 bytes: d = 1 gives 31 zero bytes and then 0x01.
  m_key->private_value().binary_encode(out.data(), out.size());
  return out;
}

Signature PrivateKey::sign(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message) const {
  try {
    OsRng rng;
    Botan::PK_Signer signer(*m_key, rng, k_emsa, Botan::IEEE_1363);
    signer.update(prefix.data(), prefix.size());
    signer.update(message.data(), message.size());
    const std::vector<std::uint8_t> sig = signer.signature(rng);
    TW_INVARIANT(sig.size() == k_signature_bytes, "signature operation failed");
    Signature out{};
    std::ranges::copy(sig, out.begin());
    return out;
  } catch (const std::exception&) {
    contracts::fatal("signature operation failed");
  }
}

std::optional<Point> decode_point(std::span<const std::uint8_t> sec1) {
  const bool compressed = sec1.size() == 33 && (sec1[0] == 0x02 || sec1[0] == 0x03);
  const bool uncompressed = sec1.size() == k_point_bytes && sec1[0] == 0x04;
  if (!compressed && !uncompressed) {
    return std::nullopt;
  }
  try {
    const Botan::EC_Group g = group();
    // SEC1 requires each coordinate to be a field element.
    for (std::size_t at = 1; at < sec1.size(); at += 32) {
      // Runs at 1 and 33 for the uncompressed form, at 1 alone for the compressed one. A
      // coordinate of p or more would stand for its remainder modulo p, so one point could have
      // two encodings.
      if (Botan::BigInt::decode(sec1.data() + at, 32) >= g.get_p()) {
        return std::nullopt;
      }
    }
    const Botan::PointGFp point = g.OS2ECP(sec1.data(), sec1.size());
    if (point.is_zero() || !point.on_the_curve()) {
      return std::nullopt;
    }
    return encode_point(point);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Verifier::Verifier(const Point& point, std::span<const std::uint8_t> signature) {
  // Leaving early keeps m_verifier null, which update() and finish() read as a failed signature.
  if (signature.size() != k_signature_bytes) {
    return;
  }
  std::ranges::copy(signature, m_signature.begin());
  try {
    const Botan::EC_Group g = group();
    const Botan::BigInt r = Botan::BigInt::decode(m_signature.data(), 32);
    const Botan::BigInt s = Botan::BigInt::decode(m_signature.data() + 32, 32);
    if (!in_scalar_range(r, g) || !in_scalar_range(s, g)) {
      return;
    }
    m_key = std::make_unique<Botan::ECDSA_PublicKey>(g, g.OS2ECP(point.data(), point.size()));
    m_verifier = std::make_unique<Botan::PK_Verifier>(*m_key, k_emsa, Botan::IEEE_1363);
  } catch (const std::exception&) {
    m_verifier.reset();
  }
}

Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

void Verifier::update(std::span<const std::uint8_t> piece) {
  if (!m_verifier) {
    return;
  }
  try {
    m_verifier->update(piece.data(), piece.size());
  } catch (const std::exception&) {
    // Makes the error stick: finish() then returns false instead of judging a message with this
    // piece missing.
    m_verifier.reset();
  }
}

bool Verifier::finish() && {
  if (!m_verifier) {
    return false;
  }
  try {
    return m_verifier->check_signature(m_signature.data(), m_signature.size());
  } catch (const std::exception&) {
    return false;
  }
}

bool verify(const Point& point, std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  // Only the order of the bytes counts, not where the pieces are cut: "ab" then "c" hashes as "a"
  // then "bc".
  Verifier verifier(point, signature);
  verifier.update(prefix);
  verifier.update(message);
  return std::move(verifier).finish();
}

std::optional<PrivateKey> from_pkcs8(std::span<const std::uint8_t> der) {
  const auto doc = der::decode_p256_pkcs8(der);
  if (!doc) {
    return std::nullopt;
  }
  auto key = PrivateKey::from_scalar(std::span<const std::uint8_t, k_scalar_bytes>(doc->scalar.data(), k_scalar_bytes));
  if (!key) {
    return std::nullopt;
  }
  for (const std::vector<std::uint8_t>& carried : doc->public_points) {
    // An optional without a value differs from any point, so a carried point that fails to decode
    // refuses the document too. A compressed one can match, since decode_point returns the
    // uncompressed form.
    if (decode_point(carried) != key->public_point()) {
      return std::nullopt;
    }
  }
  return key;
}

std::optional<SecretBytes> to_pkcs8(const PrivateKey& key) {
  const SecretBytes scalar = key.scalar();
  return der::encode_p256_pkcs8(std::span<const std::uint8_t, k_scalar_bytes>(scalar.data(), k_scalar_bytes),
                                key.public_point());
}

std::optional<Point> from_spki(std::span<const std::uint8_t> der) {
  const auto sec1 = der::decode_p256_spki(der);
  if (!sec1) {
    return std::nullopt;
  }
  return decode_point(*sec1);
}

}  // namespace tarnwell::crypto::p256
