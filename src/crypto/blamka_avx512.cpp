// Keeps the whole block in sixteen 512-bit registers. Each register lane of 128 bits
// carries one word pair of a different permutation, so four permutations run side by side
// and the rounds need no shuffles across lanes: the rows are brought into that layout by
// a 4x4 transpose of word pairs, the columns already are in it.
#include "blamka.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

// Only this file's functions are built for AVX-512; every header is included above, and
// everything below has internal linkage, so no AVX-512 code can stand in for a shared
// inline function elsewhere.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
// GCC 12's intrinsics start some results from a deliberately undefined register and then
// warn about it once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tarnwell::crypto::argon2 {
namespace {

using V = __m512i;

inline V blamka(V x, V y) {
  const V product = _mm512_mul_epu32(x, y);
  return _mm512_add_epi64(_mm512_add_epi64(x, y), _mm512_add_epi64(product, product));
}

inline void mix(V& a, V& b, V& c, V& d) {
  a = blamka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 32);
  c = blamka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 24);
  a = blamka(a, b);
  d = _mm512_ror_epi64(_mm512_xor_si512(d, a), 16);
  c = blamka(c, d);
  b = _mm512_ror_epi64(_mm512_xor_si512(b, c), 63);
}

// Per 128-bit lane: the high word of x, then the low word of y.
inline V join(V x, V y) { return _mm512_alignr_epi8(y, x, 8); }

// P on word pairs s[0..7], one permutation per 128-bit lane.
inline void permute(V s[8]) {
  mix(s[0], s[2], s[4], s[6]);
  mix(s[1], s[3], s[5], s[7]);
  V b1 = join(s[2], s[3]);  // words 5, 6
  V b2 = join(s[3], s[2]);  // words 7, 4
  V d1 = join(s[7], s[6]);  // words 15, 12
  V d2 = join(s[6], s[7]);  // words 13, 14
  mix(s[0], b1, s[5], d1);
  mix(s[1], b2, s[4], d2);
  s[2] = join(b2, b1);
  s[3] = join(b1, b2);
  s[6] = join(d1, d2);
  s[7] = join(d2, d1);
}

// Transposes the 4x4 matrix of 128-bit lanes held in a, b, c, d (rows) in place.
inline void transpose(V& a, V& b, V& c, V& d) {
  const V t0 = _mm512_shuffle_i64x2(a, b, 0x44);
  const V t1 = _mm512_shuffle_i64x2(a, b, 0xEE);
  const V t2 = _mm512_shuffle_i64x2(c, d, 0x44);
  const V t3 = _mm512_shuffle_i64x2(c, d, 0xEE);
  a = _mm512_shuffle_i64x2(t0, t2, 0x88);
  b = _mm512_shuffle_i64x2(t0, t2, 0xDD);
  c = _mm512_shuffle_i64x2(t1, t3, 0x88);
  d = _mm512_shuffle_i64x2(t1, t3, 0xDD);
}

inline V load(const Block& b, int k) { return _mm512_load_si512(b.words + 8 * k); }

}  // namespace

void compress_avx512(Block& out, const Block& prev, const Block& ref, Into into, Block& /*scratch*/) {
  // z[k] holds words 8k..8k+7: row r is z[2r], z[2r+1].
  V z[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    z[k] = _mm512_xor_si512(load(prev, k), load(ref, k));
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    V* r = z + 8 * h;  // rows 4h..4h+3
    transpose(r[0], r[2], r[4], r[6]);
    transpose(r[1], r[3], r[5], r[7]);
    V s[8] = {r[0], r[2], r[4], r[6], r[1], r[3], r[5], r[7]};
    permute(s);
    r[0] = s[0], r[2] = s[1], r[4] = s[2], r[6] = s[3];
    r[1] = s[4], r[3] = s[5], r[5] = s[6], r[7] = s[7];
    transpose(r[0], r[2], r[4], r[6]);
    transpose(r[1], r[3], r[5], r[7]);
  }
#pragma GCC unroll 2
  for (int g = 0; g < 2; ++g) {
    V s[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      s[j] = z[2 * j + g];
    }
    permute(s);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      z[2 * j + g] = s[j];
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    V v = _mm512_ternarylogic_epi64(z[k], load(prev, k), load(ref, k), 0x96);  // three-way xor
    if (into == Into::XorWithOld) {
      v = _mm512_xor_si512(v, load(out, k));
    }
    _mm512_store_si512(out.words + 8 * k, v);
  }
}

}  // namespace tarnwell::crypto::argon2

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
