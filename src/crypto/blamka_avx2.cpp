// Each 128-bit lane of a 256-bit register carries one word pair of a different
// permutation, so two permutations run side by side and the rounds need no shuffles
// across lanes. A row pair is brought into that layout by swapping 128-bit halves; the
// columns already are in it. The block does not fit in sixteen registers, so the row
// results pass through `scratch`.
#include "blamka.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

// Only this file's functions are built for AVX2; every header is included above, and
// everything below has internal linkage, so no AVX2 code can stand in for a shared
// inline function elsewhere.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace tarnwell::crypto::argon2 {
namespace {

using V = __m256i;

inline V blamka(V x, V y) {
  const V product = _mm256_mul_epu32(x, y);
  return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(product, product));
}

inline V ror32(V x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
inline V ror24(V x) {
  const V bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,  //
                                   3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, bytes);
}
inline V ror16(V x) {
  const V bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                   2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, bytes);
}
inline V ror63(V x) { return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x)); }

inline void mix(V& a, V& b, V& c, V& d) {
  a = blamka(a, b);
  d = ror32(_mm256_xor_si256(d, a));
  c = blamka(c, d);
  b = ror24(_mm256_xor_si256(b, c));
  a = blamka(a, b);
  d = ror16(_mm256_xor_si256(d, a));
  c = blamka(c, d);
  b = ror63(_mm256_xor_si256(b, c));
}

// Per 128-bit lane: the high word of x, then the low word of y.
inline V join(V x, V y) { return _mm256_alignr_epi8(y, x, 8); }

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

inline V load(const Block& b, int k) {
  return _mm256_load_si256(reinterpret_cast<const V*>(b.words + 4 * k));
}
inline void store(Block& b, int k, V v) { _mm256_store_si256(reinterpret_cast<V*>(b.words + 4 * k), v); }

}  // namespace

void compress_avx2(Block& out, const Block& prev, const Block& ref, Into into, Block& scratch) {
  // Register k of the block holds words 4k..4k+3; row r is registers 4r..4r+3.
#pragma GCC unroll 4
  for (int h = 0; h < 4; ++h) {  // rows 2h and 2h+1
    V s[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const V upper = _mm256_xor_si256(load(prev, 8 * h + i), load(ref, 8 * h + i));
      const V lower = _mm256_xor_si256(load(prev, 8 * h + 4 + i), load(ref, 8 * h + 4 + i));
      s[2 * i] = _mm256_permute2x128_si256(upper, lower, 0x20);
      s[2 * i + 1] = _mm256_permute2x128_si256(upper, lower, 0x31);
    }
    permute(s);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      store(scratch, 8 * h + i, _mm256_permute2x128_si256(s[2 * i], s[2 * i + 1], 0x20));
      store(scratch, 8 * h + 4 + i, _mm256_permute2x128_si256(s[2 * i], s[2 * i + 1], 0x31));
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {  // columns 2g and 2g+1
    V s[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      s[j] = load(scratch, 4 * j + g);
    }
    permute(s);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const int k = 4 * j + g;
      V v = _mm256_xor_si256(s[j], _mm256_xor_si256(load(prev, k), load(ref, k)));
      if (into == Into::XorWithOld) {
        v = _mm256_xor_si256(v, load(out, k));
      }
      store(out, k, v);
    }
  }
}

}  // namespace tarnwell::crypto::argon2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
