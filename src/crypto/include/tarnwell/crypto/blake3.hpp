// BLAKE3 hashing and keyed hashing (32-byte output) for inputs of any length: our own
// portable implementation of the full chunk tree, for the audit chain and the seals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwell::crypto::blake3 {

using Digest = std::array<std::uint8_t, 32>;

// Incremental hashing: feeding the input in any split gives the same digest as one call.
// Its state is wiped on destruction (a keyed hasher holds the key).
class Hasher final {
 public:
  // Plain hashing.
  Hasher();
  // Keyed hashing (BLAKE3's MAC mode) under a 32-byte key.
  explicit Hasher(std::span<const std::uint8_t, 32> key);
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;
  ~Hasher();

  Hasher& update(std::span<const std::uint8_t> data);
  Hasher& update(std::string_view text);
  // `value` as 8 bytes, big-endian: the length prefixes and integer fields of our
  // integrity inputs.
  Hasher& update_u64_be(std::uint64_t value);
  // The 8-byte big-endian length of `data`, then `data`.
  Hasher& update_prefixed(std::span<const std::uint8_t> data);
  Hasher& update_prefixed(std::string_view text);

  // The digest of everything fed so far; the hasher may go on being fed.
  [[nodiscard]] Digest finalize() const;
  // The extendable output from position 0, `out.size()` bytes (its first 32 bytes are
  // finalize()).
  void finalize_xof(std::span<std::uint8_t> out) const;

 private:
  struct ChunkState {
    std::array<std::uint32_t, 8> cv;
    std::uint64_t counter;
    std::array<std::uint8_t, 64> block;
    std::size_t block_len;
    std::size_t blocks_compressed;
  };
  void reset_chunk(std::uint64_t counter);
  void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

  std::array<std::uint32_t, 8> m_key{};
  std::uint32_t m_flags = 0;
  ChunkState m_chunk{};
  // One chaining value per level of the tree still waiting for a right sibling; 54
  // levels cover 2^64 bytes of input.
  std::array<std::array<std::uint32_t, 8>, 54> m_stack{};
  std::size_t m_stack_len = 0;
};

[[nodiscard]] Digest hash(std::span<const std::uint8_t> data);
[[nodiscard]] Digest keyed_hash(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data);

}  // namespace tarnwell::crypto::blake3
