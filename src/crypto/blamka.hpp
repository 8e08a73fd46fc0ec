// The Argon2 compression function G over 1 KiB blocks (BlaMka rounds), in one portable
// form and in vector forms picked at run time, all giving the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwell::crypto::argon2 {

inline constexpr std::size_t k_block_words = 128;

// A block as 128 little-endian words; the memory matrix is an array of these.
struct alignas(64) Block {
  std::uint64_t words[k_block_words];
};

// The first pass writes fresh blocks; later passes fold the new value into the old one
// (Argon2 version 0x13).
enum class Into { Overwrite, XorWithOld };

enum class Kernel { Portable, Avx2, Avx512 };

// out = G(prev, ref), or out ^= G(prev, ref). `out` may alias neither input; `scratch`
// receives intermediate state, so the caller decides when it is wiped.
using CompressFn = void (*)(Block& out, const Block& prev, const Block& ref, Into into, Block& scratch);

// Whether this processor runs `kernel` (Portable always).
[[nodiscard]] bool kernel_supported(Kernel kernel);

// The fastest supported kernel.
[[nodiscard]] Kernel fastest_kernel();

// The function of a supported kernel.
[[nodiscard]] CompressFn compress_function(Kernel kernel);

void compress_portable(Block& out, const Block& prev, const Block& ref, Into into, Block& scratch);
void compress_avx2(Block& out, const Block& prev, const Block& ref, Into into, Block& scratch);
void compress_avx512(Block& out, const Block& prev, const Block& ref, Into into, Block& scratch);

}  // namespace tarnwell::crypto::argon2
