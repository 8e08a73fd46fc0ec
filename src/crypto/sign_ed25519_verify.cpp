// Why the verdict is libsodium's. crypto_sign_ed25519_verify_detached (1.0.18) refuses, before
// any hashing, an S not below L, an R whose encoding is one of its seven small-order ones
// (the top bit ignored), and a public key A that is not canonical, is of small order or does
// not decode. It then computes k = SHA-512(R ‖ A ‖ M) mod L and accepts exactly when the
// canonical encoding of [S]B - [k]A equals the 32 bytes of R, with A's full multiple: a key
// that is not in the prime-order subgroup is judged as it is, not refused.
//
// A short message is simply kept and given to that function (see VerifyPath). For a longer
// one the same refusals are made here with the same tables, k is hashed with the faster
// SHA-512, and [S]B - [k]A is formed with libsodium's exposed primitives, which compute the
// same group elements and encode them the same canonical way. Those primitives refuse some
// inputs that the verification still judges, and each is computed another way:
//   - a zero scalar (S = 0, or k = 0): its multiple is the neutral element;
//   - a key outside the prime-order subgroup: A = A0 + T with A0 of order L and T of order
//     dividing 8, so [k]A = [k]A0 + [k mod 8]T, where A0 = [1/8 mod L]([8]A) and T = A - A0
//     come from additions and a multiple of a point in the subgroup.
// A key that does not decode fails the first addition and is refused, as libsodium refuses it.
#include "sign_ed25519.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <sodium.h>

#include "tarnwell/contracts/invariant.hpp"

namespace tarnwell::crypto::ed25519 {
namespace {

using Point = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;
using Scalar = std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES>;

static_assert(crypto_core_ed25519_BYTES == 32 && crypto_core_ed25519_SCALARBYTES == 32);

// The neutral element, (0, 1).
constexpr Point k_neutral = {1};

// L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr Scalar k_order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// libsodium's list of small-order encodings, compared with the sign bit of the last byte
// ignored: the points of order 1, 2, 4 and 8, and y = p and y = p + 1 (non-canonical forms
// of y = 0 and y = 1).
constexpr std::array<Point, 7> k_small_order = {{
    // 0 (order 4)
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // 1 (order 1)
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // order 8
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    // order 8
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    // p - 1 (order 2)
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // p (= 0, order 4)
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // p + 1 (= 1, order 1)
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
}};

// Only public values pass through these checks, so they may stop at the first difference.
bool below_order(std::span<const std::uint8_t, 32> s) {
  for (std::size_t i = 32; i-- > 0;) {
    if (s[i] != k_order[i]) {
      return s[i] < k_order[i];
    }
  }
  return false;
}

bool has_small_order(std::span<const std::uint8_t, 32> encoding) {
  return std::ranges::any_of(k_small_order, [&](const Point& listed) {
    return std::equal(encoding.begin(), encoding.end() - 1, listed.begin()) &&
           (encoding[31] & 0x7f) == listed[31];
  });
}

// y, the encoding with its top bit cleared, below p = 2^255 - 19.
bool is_canonical(std::span<const std::uint8_t, 32> encoding) {
  const bool top_all_ones = (encoding[31] & 0x7f) == 0x7f &&
                            std::all_of(encoding.begin() + 1, encoding.end() - 1, [](std::uint8_t b) { return b == 0xff; });
  return !top_all_ones || encoding[0] < 0xed;
}

bool is_zero(const Scalar& s) {
  return std::ranges::all_of(s, [](std::uint8_t b) { return b == 0; });
}

Point add(const Point& p, const Point& q) {
  Point out{};
  // Both operands are results of this group's own operations, so they always decode.
  TW_INVARIANT(::crypto_core_ed25519_add(out.data(), p.data(), q.data()) == 0, "Ed25519 point addition failed");
  return out;
}

Point subtract(const Point& p, const Point& q) {
  Point out{};
  TW_INVARIANT(::crypto_core_ed25519_sub(out.data(), p.data(), q.data()) == 0, "Ed25519 point subtraction failed");
  return out;
}

// [n]P for P of order L and n in [1, L).
Point multiple_in_subgroup(const Scalar& n, const Point& p) {
  Point out{};
  TW_INVARIANT(::crypto_scalarmult_ed25519_noclamp(out.data(), n.data(), p.data()) == 0,
               "Ed25519 scalar multiplication failed");
  return out;
}

// [k]A for k in [0, L) and an A that passed the checks on keys; nullopt when A does not
// decode.
std::optional<Point> key_multiple(const Scalar& k, const Point& a) {
  if (is_zero(k)) {
    return k_neutral;
  }
  Point out{};
  if (::crypto_scalarmult_ed25519_noclamp(out.data(), k.data(), a.data()) == 0) {
    return out;
  }
  // Refused: A does not decode, or lies outside the prime-order subgroup (it is not of small
  // order, which was checked, and k is not zero, so the product cannot be the neutral
  // element for a key inside the subgroup).
  Point doubled{};
  if (::crypto_core_ed25519_add(doubled.data(), a.data(), a.data()) != 0) {
    return std::nullopt;
  }
  const Point eightfold = add(add(doubled, doubled), add(doubled, doubled));
  const Scalar eight = {8};
  Scalar inverse_of_eight{};
  TW_INVARIANT(::crypto_core_ed25519_scalar_invert(inverse_of_eight.data(), eight.data()) == 0,
               "Ed25519 scalar inversion failed");
  const Point prime_part = multiple_in_subgroup(inverse_of_eight, eightfold);
  const Point torsion = subtract(a, prime_part);
  Point product = multiple_in_subgroup(k, prime_part);
  for (unsigned i = 0; i < (k[0] & 7U); ++i) {
    product = add(product, torsion);
  }
  return product;
}

}  // namespace

Verifier::Verifier(const PublicKey& key, std::span<const std::uint8_t> signature, VerifyPath path) : m_key(key) {
  if (signature.size() != m_signature.size()) {
    return;
  }
  std::ranges::copy(signature, m_signature.begin());
  const std::span<const std::uint8_t, 32> r(m_signature.data(), 32);
  const std::span<const std::uint8_t, 32> s(m_signature.data() + 32, 32);
  m_plausible = below_order(s) && !has_small_order(r) && is_canonical(m_key) && !has_small_order(m_key);
  if (m_plausible && path == VerifyPath::Composed) {
    start_hashing();
  }
}

void Verifier::start_hashing() {
  m_hashing = true;
  m_hash.update(std::span<const std::uint8_t>(m_signature).first(32));
  m_hash.update(m_key);
  m_hash.update(m_held);
  m_held = {};
}

void Verifier::update(std::span<const std::uint8_t> piece) {
  if (!m_plausible) {
    return;
  }
  if (!m_hashing && piece.size() > k_held_message_bytes - m_held.size()) {
    start_hashing();
  }
  if (m_hashing) {
    m_hash.update(piece);
  } else {
    m_held.insert(m_held.end(), piece.begin(), piece.end());
  }
}

bool Verifier::finish() && {
  if (!m_plausible) {
    return false;
  }
  if (!m_hashing) {
    return ::crypto_sign_ed25519_verify_detached(m_signature.data(), m_held.data(), m_held.size(), m_key.data()) == 0;
  }
  std::array<std::uint8_t, 64> digest{};
  m_hash.finish(digest);
  Scalar k{};
  ::crypto_core_ed25519_scalar_reduce(k.data(), digest.data());

  Scalar s{};
  std::copy_n(m_signature.begin() + 32, s.size(), s.begin());
  Point s_multiple = k_neutral;
  if (!is_zero(s)) {
    TW_INVARIANT(::crypto_scalarmult_ed25519_base_noclamp(s_multiple.data(), s.data()) == 0,
                 "Ed25519 scalar multiplication failed");
  }
  const std::optional<Point> k_multiple = key_multiple(k, m_key);
  if (!k_multiple) {
    return false;
  }
  const Point r_check = subtract(s_multiple, *k_multiple);
  return ::crypto_verify_32(r_check.data(), m_signature.data()) == 0;
}

bool verify(const PublicKey& key, std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
  Verifier verifier(key, signature);
  verifier.update(prefix);
  verifier.update(message);
  return std::move(verifier).finish();
}

}  // namespace tarnwell::crypto::ed25519
