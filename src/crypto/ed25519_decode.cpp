// Whether 32 bytes encode a point of edwards25519: arithmetic modulo p = 2^255 - 19 in five
// limbs of 51 bits, just enough for one Legendre symbol. Every verification by key reads a
// stored public key once, and a general big-number library took some 60 µs for this.
// Public keys only: nothing here needs to run in constant time.
#include <array>
#include <cstdint>

#include "sign_ed25519.hpp"

namespace tarnwell::crypto::ed25519 {
namespace {

using Limb = std::uint64_t;
__extension__ using Wide = unsigned __int128;  // GCC and Clang both have it

constexpr Limb k_mask = (Limb{1} << 51) - 1;

// A value below 2^255 + 2^52 or so: each limb below 2^52 unless said otherwise.
struct Fe {
  std::array<Limb, 5> l{};
};

// The low 255 bits of 32 little-endian bytes; the top bit is x's sign, not part of y.
Fe from_bytes(std::span<const std::uint8_t, k_public_key_bytes> s) {
  auto load = [&](std::size_t at) {
    Limb r = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      r |= Limb{s[at + j]} << (8 * j);
    }
    return r;
  };
  return Fe{{load(0) & k_mask, (load(6) >> 3) & k_mask, (load(12) >> 6) & k_mask, (load(19) >> 1) & k_mask,
             (load(24) >> 12) & k_mask}};
}

// Carries every limb into the next, the top one back into the lowest times 19 (2^255 = 19).
Fe carried(std::array<Wide, 5> r) {
  Fe out;
  for (std::size_t i = 0; i < 4; ++i) {
    r[i + 1] += r[i] >> 51;
    out.l[i] = static_cast<Limb>(r[i]) & k_mask;
  }
  const auto top = static_cast<Limb>(r[4] >> 51);
  out.l[4] = static_cast<Limb>(r[4]) & k_mask;
  out.l[0] += top * 19;
  out.l[1] += out.l[0] >> 51;
  out.l[0] &= k_mask;
  return out;
}

Fe mul(const Fe& a, const Fe& b) {
  const auto& x = a.l;
  const auto& y = b.l;
  const std::array<Limb, 5> y19 = {y[0] * 19, y[1] * 19, y[2] * 19, y[3] * 19, y[4] * 19};
  auto m = [](Limb u, Limb v) { return Wide{u} * v; };
  return carried({
      m(x[0], y[0]) + m(x[1], y19[4]) + m(x[2], y19[3]) + m(x[3], y19[2]) + m(x[4], y19[1]),
      m(x[0], y[1]) + m(x[1], y[0]) + m(x[2], y19[4]) + m(x[3], y19[3]) + m(x[4], y19[2]),
      m(x[0], y[2]) + m(x[1], y[1]) + m(x[2], y[0]) + m(x[3], y19[4]) + m(x[4], y19[3]),
      m(x[0], y[3]) + m(x[1], y[2]) + m(x[2], y[1]) + m(x[3], y[0]) + m(x[4], y19[4]),
      m(x[0], y[4]) + m(x[1], y[3]) + m(x[2], y[2]) + m(x[3], y[1]) + m(x[4], y[0]),
  });
}

Fe squared(const Fe& a, int times = 1) {
  Fe r = a;
  for (int i = 0; i < times; ++i) {
    r = mul(r, r);
  }
  return r;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  for (std::size_t i = 0; i < 5; ++i) {
    r.l[i] = a.l[i] + b.l[i];
  }
  return carried({r.l[0], r.l[1], r.l[2], r.l[3], r.l[4]});
}

// a - b as a + 2p - b, limb by limb: every limb of b is below the one of 2p it meets.
Fe sub(const Fe& a, const Fe& b) {
  constexpr std::array<Limb, 5> two_p = {0xFFFFFFFFFFFDA, 0xFFFFFFFFFFFFE, 0xFFFFFFFFFFFFE, 0xFFFFFFFFFFFFE,
                                         0xFFFFFFFFFFFFE};
  Fe r;
  for (std::size_t i = 0; i < 5; ++i) {
    r.l[i] = a.l[i] + two_p[i] - b.l[i];
  }
  return carried({r.l[0], r.l[1], r.l[2], r.l[3], r.l[4]});
}

// The one representative below p.
Fe canonical(const Fe& a) {
  Fe r = carried({a.l[0], a.l[1], a.l[2], a.l[3], a.l[4]});  // now below 2^255 + 19
  Limb q = (r.l[0] + 19) >> 51;  // 1 exactly when the value is p or more
  for (std::size_t i = 1; i < 5; ++i) {
    q = (r.l[i] + q) >> 51;
  }
  r.l[0] += 19 * q;
  for (std::size_t i = 0; i < 4; ++i) {
    r.l[i + 1] += r.l[i] >> 51;
    r.l[i] &= k_mask;
  }
  r.l[4] &= k_mask;  // drops the 2^255 that adding 19 made of p or more
  return r;
}

// a^((p - 1) / 2) = a^(2^254 - 10): 1 for a nonzero square, p - 1 for a non-square, 0 for
// zero. The chain to a^(2^250 - 1) is the usual one of inversion modulo p.
Fe legendre(const Fe& a) {
  const Fe a2 = squared(a);
  const Fe a9 = mul(squared(a2, 2), a);
  const Fe a11 = mul(a9, a2);
  const Fe e5 = mul(squared(a11), a9);  // a^(2^5 - 1)
  const Fe e10 = mul(squared(e5, 5), e5);
  const Fe e20 = mul(squared(e10, 10), e10);
  const Fe e40 = mul(squared(e20, 20), e20);
  const Fe e50 = mul(squared(e40, 10), e10);
  const Fe e100 = mul(squared(e50, 50), e50);
  const Fe e200 = mul(squared(e100, 100), e100);
  const Fe e250 = mul(squared(e200, 50), e50);
  const Fe a6 = mul(squared(a2), a2);
  return mul(squared(e250, 4), a6);
}

bool equal(const Fe& a, const Fe& b) { return canonical(a).l == canonical(b).l; }

// d = -121665 / 121666 modulo p, the curve constant of RFC 8032 section 5.1, little-endian.
constexpr std::array<std::uint8_t, k_public_key_bytes> k_d = {
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

}  // namespace

bool decodes_to_point(std::span<const std::uint8_t, k_public_key_bytes> key) {
  const Fe y = from_bytes(key);
  if (canonical(y).l != y.l) {
    return false;  // y is p or more
  }
  const bool x_sign = (key[k_public_key_bytes - 1] & 0x80) != 0;
  const Fe one{{1, 0, 0, 0, 0}};
  const Fe zero{};
  // x² = u / v with u = y² - 1 and v = d·y² + 1. v is never zero: that would make y² = -1/d,
  // and -1/d is not a square (-1 is one modulo p, d is not). So x = 0 exactly when u = 0,
  // and u / v is a square exactly when u·v = (u / v)·v² is.
  const Fe yy = squared(y);
  const Fe u = sub(yy, one);
  const Fe v = add(mul(from_bytes(k_d), yy), one);
  if (equal(u, zero)) {
    return !x_sign;
  }
  return equal(legendre(mul(u, v)), one);
}

}  // namespace tarnwell::crypto::ed25519
