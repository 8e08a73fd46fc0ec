#include <bit>
#include <cstdint>

#include "blamka.hpp"

namespace tarnwell::crypto::argon2 {
namespace {

// BLAKE2b's addition with the 32x32-bit product that makes each step cost a multiply.
std::uint64_t blamka(std::uint64_t x, std::uint64_t y) {
  constexpr std::uint64_t k_low = 0xFFFF'FFFFULL;
  return x + y + 2 * ((x & k_low) * (y & k_low));
}

void mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
  a = blamka(a, b);
  d = std::rotr(d ^ a, 32);
  c = blamka(c, d);
  b = std::rotr(b ^ c, 24);
  a = blamka(a, b);
  d = std::rotr(d ^ a, 16);
  c = blamka(c, d);
  b = std::rotr(b ^ c, 63);
}

// The permutation P over sixteen words reached through `at(i)`.
template <class At>
void permute(At at) {
  mix(at(0), at(4), at(8), at(12));
  mix(at(1), at(5), at(9), at(13));
  mix(at(2), at(6), at(10), at(14));
  mix(at(3), at(7), at(11), at(15));
  mix(at(0), at(5), at(10), at(15));
  mix(at(1), at(6), at(11), at(12));
  mix(at(2), at(7), at(8), at(13));
  mix(at(3), at(4), at(9), at(14));
}

}  // namespace

void compress_portable(Block& out, const Block& prev, const Block& ref, Into into, Block& scratch) {
  std::uint64_t* q = scratch.words;
  for (std::size_t i = 0; i < k_block_words; ++i) {
    q[i] = prev.words[i] ^ ref.words[i];
  }
  // Rows are sixteen consecutive words; columns take word pairs 2c, 2c+1 from each row.
  for (std::size_t row = 0; row < 8; ++row) {
    permute([&](std::size_t i) -> std::uint64_t& { return q[16 * row + i]; });
  }
  for (std::size_t col = 0; col < 8; ++col) {
    permute([&](std::size_t i) -> std::uint64_t& { return q[16 * (i / 2) + 2 * col + (i % 2)]; });
  }
  for (std::size_t i = 0; i < k_block_words; ++i) {
    const std::uint64_t v = q[i] ^ prev.words[i] ^ ref.words[i];
    out.words[i] = into == Into::XorWithOld ? out.words[i] ^ v : v;
  }
}

}  // namespace tarnwell::crypto::argon2
