/*
 * Computes an Argon2id tag. The inputs are checked and hashed into a 64-byte seed, the seed is
 * stretched into the first two blocks of every lane, fill() computes the remaining blocks from
 * those, and the XOR of the lanes' last blocks is hashed into the output. The order is fixed,
 * because each block is built from earlier ones. A false result means a refused input or no
 * memory, and the output is then untouched.
 */
#include "argon2id.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <tuple>

#include "argon2_fill.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::argon2 {
namespace {

constexpr std::uint32_t k_version = 0x13;
constexpr std::uint32_t k_type_argon2id = 2;
constexpr std::size_t k_min_out_bytes = 4;
constexpr std::size_t k_min_salt_bytes = 8;
// 2^24 - 1. It also keeps k_sync_points * lanes, the divisor for the segment length, well inside
// 32 bits.
constexpr std::uint32_t k_max_lanes = 0xFF'FFFF;
// Two blocks in each of the four slices, 8 per lane, which gives Geometry its minimum segment
// length of 2.
constexpr std::uint32_t k_min_blocks_per_lane = 2 * k_sync_points;
constexpr std::size_t k_blake2b_bytes = 64;
constexpr std::size_t k_block_bytes = sizeof(Block);

// BLAKE2b with its state wiped on release: the state holds passphrase-derived bytes.
class Blake2b final {
 public:
  // BLAKE2b mixes the output length into its initial state, so finish() must ask for the same
  // length, which is why it is kept in m_out_bytes.
  explicit Blake2b(std::size_t out_bytes) : m_out_bytes(out_bytes) {
    // Lengths of 1 to 64 bytes without a key are always accepted.
    std::ignore = ::crypto_generichash_blake2b_init(&m_state, nullptr, 0, out_bytes);
  }
  Blake2b(const Blake2b&) = delete;
  Blake2b& operator=(const Blake2b&) = delete;
  ~Blake2b() { secure_zero(&m_state, sizeof m_state); }

  void update(std::span<const std::uint8_t> bytes) {
    std::ignore = ::crypto_generichash_blake2b_update(&m_state, bytes.data(), bytes.size());
  }
  void update_u32(std::uint32_t v) {
    // Little-endian whatever the host: 0x13 is hashed as the bytes 13 00 00 00.
    const std::array<std::uint8_t, 4> le{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    update(le);
  }
  // A length prefix and the bytes, as the pre-hash takes every variable input.
  void update_sized(std::span<const std::uint8_t> bytes) {
    // The cast loses nothing, because accepted() has already refused inputs whose length does not
    // fit in 32 bits.
    update_u32(static_cast<std::uint32_t>(bytes.size()));
    update(bytes);
  }
  void finish(std::span<std::uint8_t> out) {
    // Writes m_out_bytes bytes whatever the size of the span, so the span must have room for them.
    std::ignore = ::crypto_generichash_blake2b_final(&m_state, out.data(), m_out_bytes);
  }

 private:
  crypto_generichash_blake2b_state m_state{};
  std::size_t m_out_bytes;
};

// H': BLAKE2b stretched to any length by chaining 64-byte hashes and keeping half of each.
void hash_long(std::span<std::uint8_t> out, std::span<const std::uint8_t> in) {
  const auto length = static_cast<std::uint32_t>(out.size());
  if (out.size() <= k_blake2b_bytes) {
    Blake2b h(out.size());
    // With the length hashed first, a shorter output is not a prefix of a longer one.
    h.update_u32(length);
    h.update(in);
    h.finish(out);
    return;
  }
  std::array<std::uint8_t, k_blake2b_bytes> v{};
  {
    Blake2b h(k_blake2b_bytes);
    h.update_u32(length);
    h.update(in);
    h.finish(v);
  }
  constexpr std::size_t k_kept = k_blake2b_bytes / 2;
  std::copy_n(v.begin(), k_kept, out.begin());
  std::size_t written = k_kept;
  // Stops once 33 to 64 bytes are left, which the final hash gives in full. For 100 bytes: 32 are
  // written, 68 remain, one round writes 32 more, and the last hash gives 36. A 1024-byte block
  // takes 29 rounds and ends with a 64-byte hash.
  while (out.size() - written > k_blake2b_bytes) {
    Blake2b h(k_blake2b_bytes);
    h.update(v);
    // v can be overwritten in place, as update() has already absorbed the previous link of the
    // chain.
    h.finish(v);
    std::copy_n(v.begin(), k_kept, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += k_kept;
  }
  Blake2b h(out.size() - written);
  h.update(v);
  h.finish(out.subspan(written));
  secure_zero(v.data(), v.size());
}

void load_block(Block& b, std::span<const std::uint8_t, k_block_bytes> bytes) {
  for (std::size_t i = 0; i < k_block_words; ++i) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; j < 8; ++j) {
      // Words are little-endian on any host: the bytes 01 02 followed by six zeros load as 0x0201.
      // store_block() is the exact reverse.
      w |= std::uint64_t{bytes[8 * i + j]} << (8 * j);
    }
    b.words[i] = w;
  }
}

void store_block(std::span<std::uint8_t, k_block_bytes> bytes, const Block& b) {
  for (std::size_t i = 0; i < k_block_words; ++i) {
    for (std::size_t j = 0; j < 8; ++j) {
      bytes[8 * i + j] = static_cast<std::uint8_t>(b.words[i] >> (8 * j));
    }
  }
}

bool fits_u32(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

bool accepted(const kdf::Argon2idInputs& in, std::size_t out_bytes) {
  return fits_u32(in.password.size()) && fits_u32(in.salt.size()) && fits_u32(in.secret.size()) &&
         fits_u32(in.associated_data.size()) && fits_u32(out_bytes) && out_bytes >= k_min_out_bytes &&
         in.salt.size() >= k_min_salt_bytes && in.lanes >= 1 && in.lanes <= k_max_lanes && in.t_cost >= 1 &&
         std::uint64_t{in.m_cost_kib} >= std::uint64_t{k_min_blocks_per_lane} * in.lanes;
}

}  // namespace

bool argon2id(const kdf::Argon2idInputs& in, std::span<std::uint8_t> out, Kernel kernel) {
  if (!accepted(in, out.size())) {
    return false;
  }
  // Memory is rounded down to whole segments in every lane.
  const Geometry geometry{.lanes = in.lanes,
                          .segment_length = in.m_cost_kib / (k_sync_points * in.lanes),
                          .passes = in.t_cost};
  auto matrix = Matrix::allocate(geometry);
  if (!matrix.has_value()) {
    return false;
  }

  // H0, then room for the two words that pick a lane's first and second block.
  std::array<std::uint8_t, k_blake2b_bytes + 8> seed{};
  {
    Blake2b h(k_blake2b_bytes);
    // The Argon2 standard fixes this order. The memory cost goes in as requested, not as rounded:
    // with 3 lanes, 100 and 103 KiB both fill 96 blocks but give different tags.
    for (const std::uint32_t v : {in.lanes, static_cast<std::uint32_t>(out.size()), in.m_cost_kib, in.t_cost,
                                  k_version, k_type_argon2id}) {
      h.update_u32(v);
    }
    h.update_sized(in.password);
    h.update_sized(in.salt);
    h.update_sized(in.secret);
    h.update_sized(in.associated_data);
    h.finish(std::span(seed).first<k_blake2b_bytes>());
  }
  std::array<std::uint8_t, k_block_bytes> bytes{};
  for (std::uint32_t lane = 0; lane < in.lanes; ++lane) {
    for (std::uint32_t column = 0; column < 2; ++column) {
      for (std::size_t i = 0; i < 4; ++i) {
        // Bytes 64 to 67 hold the column and 68 to 71 the lane, both little-endian. Nothing else
        // in the seed changes between blocks, so these make each starting block different.
        seed[k_blake2b_bytes + i] = static_cast<std::uint8_t>(column >> (8 * i));
        seed[k_blake2b_bytes + 4 + i] = static_cast<std::uint8_t>(lane >> (8 * i));
      }
      hash_long(bytes, seed);
      load_block(matrix->at(lane, column), bytes);
    }
  }
  // This was the last use of the seed, so it is wiped before the long fill and not after it.
  secure_zero(seed.data(), seed.size());

  fill(*matrix, geometry, compress_function(kernel));

  // The last column of every lane, folded together, gives the tag.
  Block& last = matrix->workspace().scratch;
  // The fill is done with its scratch block by now. Folding there keeps the result in the mapping
  // that is wiped, not in another buffer. Lane 0 is copied in, so the loop starts at lane 1 and
  // does nothing for a single lane.
  last = matrix->at(0, geometry.lane_length() - 1);
  for (std::uint32_t lane = 1; lane < in.lanes; ++lane) {
    const Block& b = matrix->at(lane, geometry.lane_length() - 1);
    for (std::size_t i = 0; i < k_block_words; ++i) {
      last.words[i] ^= b.words[i];
    }
  }
  store_block(bytes, last);
  hash_long(out, bytes);
  secure_zero(bytes.data(), bytes.size());
  return true;  // the matrix, `last` with it, is wiped as it goes
}

}  // namespace tarnwell::crypto::argon2
