/*
 * Computes BLAKE3 digests, plain or keyed, from input given in pieces of any size. update()
 * gathers 64-byte blocks into the current chunk, and a finished chunk's chaining value goes to
 * push_chunk_cv(), which merges equal-sized subtrees on a stack. finalize_xof() folds the open
 * chunk with that stack into the root and expands it to the requested length. The latest block
 * stays buffered until more input arrives, because its flags depend on whether it ends a chunk or
 * belongs to the root.
 */
#include "tarnwell/crypto/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::blake3 {
namespace {

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

constexpr std::size_t k_block_len = 64;
// Sixteen blocks.
constexpr std::size_t k_chunk_len = 1024;

// Flags are separate bits combined by OR into the last state word, so the same data hashes
// differently as a chunk, a parent or the root.
constexpr std::uint32_t k_chunk_start = 1U << 0;
constexpr std::uint32_t k_chunk_end = 1U << 1;
constexpr std::uint32_t k_parent = 1U << 2;
constexpr std::uint32_t k_root = 1U << 3;
constexpr std::uint32_t k_keyed_hash = 1U << 4;

// Serves twice: as the key words of an unkeyed hasher and as state words 8 to 11 in each
// compression.
constexpr Words8 k_iv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Entry i names the source word: after a round, word 0 takes the old word 2.
constexpr std::array<std::size_t, 16> k_permutation = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Assembling from bytes gives the same value on any host byte order and needs no alignment.
// Widening first keeps the shift by 24 out of signed int.
std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void store_le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Reads all 64 bytes even for a short block, so the unused tail must already be zero.
Words16 block_words(const std::array<std::uint8_t, 64>& block) {
  Words16 m{};
  for (std::size_t i = 0; i < 16; ++i) {
    m[i] = load_le(block.data() + 4 * i);
  }
  return m;
}

// Mixes two message words into four state words. Additions wrap modulo 2^32, and each step uses
// the result of the one before, so the order is fixed.
inline void g(Words16& s, std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::uint32_t mx,
              std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

// The compression function: all 16 output words (the first 8 are the chaining value).
Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter, std::uint32_t block_len,
                 std::uint32_t flags) {
  // The counter is split into its low and high 32 bits, followed by the block length and the
  // flags.
  Words16 s = {cv[0],    cv[1],    cv[2],    cv[3],
               cv[4],    cv[5],    cv[6],    cv[7],
               k_iv[0],  k_iv[1],  k_iv[2],  k_iv[3],
               static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  Words16 m = block;
  for (int round = 0; round < 7; ++round) {
    // The first four calls mix the columns of the 4 by 4 state, the next four its diagonals.
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    // Seven rounds need six permutations. The separate array is required, since permuting in place
    // would overwrite words still to be read.
    if (round < 6) {
      Words16 permuted{};
      for (std::size_t i = 0; i < 16; ++i) {
        permuted[i] = m[k_permutation[i]];
      }
      m = permuted;
    }
  }
  // The first line must run first: it needs s[i + 8] before the old chaining value is mixed in.
  // Only root output uses the upper half.
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

Words8 first8(const Words16& w) {
  Words8 out{};
  std::copy_n(w.begin(), 8, out.begin());
  return out;
}

// Everything needed to produce a node's chaining value or, at the root, its output.
struct Output {
  Words8 cv;
  Words16 block;
  // The chunk index for a chunk and 0 for a parent; root_bytes() puts the output block number in
  // its place.
  std::uint64_t counter;
  // Bytes really present in the block, which may be fewer than 64, or 0 for empty input.
  std::uint32_t block_len;
  std::uint32_t flags;

  [[nodiscard]] Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }

  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t output_block = 0;
    // Each turn yields up to 64 bytes. For 100 bytes, output block 0 gives 64 and block 1 the
    // remaining 36; an empty span does nothing.
    for (std::size_t pos = 0; pos < out.size(); pos += k_block_len, ++output_block) {
      // The root flag is added here alone, so chaining_value() never carries it.
      Words16 words = compress(cv, block, output_block, block_len, flags | k_root);
      std::array<std::uint8_t, 64> bytes{};
      for (std::size_t i = 0; i < 16; ++i) {
        store_le(bytes.data() + 4 * i, words[i]);
      }
      const std::size_t take = std::min(k_block_len, out.size() - pos);
      std::memcpy(out.data() + pos, bytes.data(), take);
      secure_zero(words.data(), sizeof(words));
      secure_zero(bytes.data(), bytes.size());
    }
  }
};

// The message is the left value followed by the right, so swapping them changes the hash. The key
// words take the place of a chaining value.
Output parent_output(const Words8& left, const Words8& right, const Words8& key, std::uint32_t flags) {
  Words16 block{};
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Output{key, block, 0, static_cast<std::uint32_t>(k_block_len), flags | k_parent};
}

}  // namespace

// The key must be set before reset_chunk(), which copies it into the chunk's chaining value.
Hasher::Hasher() : m_key(k_iv) { reset_chunk(0); }

Hasher::Hasher(std::span<const std::uint8_t, 32> key) : m_flags(k_keyed_hash) {
  for (std::size_t i = 0; i < 8; ++i) {
    m_key[i] = load_le(key.data() + 4 * i);
  }
  reset_chunk(0);
}

// Wipes the key, the buffered input and the stacked chaining values.
Hasher::~Hasher() {
  secure_zero(m_key.data(), sizeof(m_key));
  secure_zero(&m_chunk, sizeof(m_chunk));
  secure_zero(m_stack.data(), sizeof(m_stack));
}

void Hasher::reset_chunk(std::uint64_t counter) {
  m_chunk.cv = m_key;
  m_chunk.counter = counter;
  // Needed because a short final block is compressed at full width.
  m_chunk.block.fill(0);
  m_chunk.block_len = 0;
  m_chunk.blocks_compressed = 0;
}

// Merges completed subtrees: after `total_chunks` chunks, one parent is formed for each
// trailing zero bit of the count, so the stack holds one value per set bit.
void Hasher::push_chunk_cv(Words8 cv, std::uint64_t total_chunks) {
  // `total_chunks` must not be 0, or the loop would find no set bit to stop at. With the fourth
  // chunk (binary 100) the stack holds the value for chunks 0-1 and that of chunk 2; two merges
  // leave one value for all four.
  while ((total_chunks & 1U) == 0) {
    --m_stack_len;
    cv = parent_output(m_stack[m_stack_len], cv, m_key, m_flags).chaining_value();
    total_chunks >>= 1U;
  }
  m_stack[m_stack_len++] = cv;
}

Hasher& Hasher::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // At most 1024: fifteen compressed blocks and a full buffered one.
    const std::size_t chunk_fill = m_chunk.blocks_compressed * k_block_len + m_chunk.block_len;
    // Must precede the block test below, which would otherwise compress the sixteenth block
    // without its chunk-end flag.
    if (chunk_fill == k_chunk_len) {
      // The chunk is complete and more input follows, so it is not the root.
      const Output out{m_chunk.cv, block_words(m_chunk.block), m_chunk.counter, static_cast<std::uint32_t>(k_block_len),
                       m_flags | k_chunk_end};
      // Both the number of finished chunks and the index of the next one.
      const std::uint64_t total = m_chunk.counter + 1;
      push_chunk_cv(out.chaining_value(), total);
      reset_chunk(total);
    }
    if (m_chunk.block_len == k_block_len) {
      // A full block is compressed only once more input is known to follow it.
      const std::uint32_t start = m_chunk.blocks_compressed == 0 ? k_chunk_start : 0;
      m_chunk.cv = first8(compress(m_chunk.cv, block_words(m_chunk.block), m_chunk.counter,
                                   static_cast<std::uint32_t>(k_block_len), m_flags | start));
      ++m_chunk.blocks_compressed;
      m_chunk.block.fill(0);
      m_chunk.block_len = 0;
    }
    // At least 1, since a full block was emptied above, so the loop always advances. With 60 bytes
    // buffered and 10 given, it takes 4, then compresses and takes 6.
    const std::size_t take = std::min(k_block_len - m_chunk.block_len, data.size());
    std::memcpy(m_chunk.block.data() + m_chunk.block_len, data.data(), take);
    m_chunk.block_len += take;
    data = data.subspan(take);
  }
  return *this;
}

// Adds the bytes alone, with no length or terminator, so consecutive calls run together in the
// stream.
Hasher& Hasher::update(std::string_view text) {
  return update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Hasher& Hasher::update_u64_be(std::uint64_t value) {
  std::array<std::uint8_t, 8> b{};
  for (std::size_t i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
  }
  return update(b);
}

// The byte count in front keeps field boundaries distinct: "ab" then "c" hashes differently from
// "a" then "bc".
Hasher& Hasher::update_prefixed(std::span<const std::uint8_t> data) {
  update_u64_be(data.size());
  return update(data);
}

Hasher& Hasher::update_prefixed(std::string_view text) {
  update_u64_be(text.size());
  return update(text);
}

// Works on a local node and leaves the hasher's state alone, so input can still be added
// afterwards.
void Hasher::finalize_xof(std::span<std::uint8_t> out) const {
  // A chunk of a single block carries both the start and the end flag. Empty input takes this path
  // too, with a block length of 0.
  const std::uint32_t start = m_chunk.blocks_compressed == 0 ? k_chunk_start : 0;
  Output node{m_chunk.cv, block_words(m_chunk.block), m_chunk.counter, static_cast<std::uint32_t>(m_chunk.block_len),
              m_flags | start | k_chunk_end};
  // Goes from the newest, smallest subtree to the oldest, with the open chunk always on the right.
  // After three full chunks the third is still open and the stack holds the value for chunks 0-1,
  // so one parent is formed.
  for (std::size_t i = m_stack_len; i > 0; --i) {
    node = parent_output(m_stack[i - 1], node.chaining_value(), m_key, m_flags);
  }
  node.root_bytes(out);
  // The node can hold key words and buffered input.
  secure_zero(&node, sizeof(node));
}

Digest Hasher::finalize() const {
  Digest d{};
  finalize_xof(d);
  return d;
}

// The temporary hasher is destroyed at the end of the expression, which wipes its state.
Digest hash(std::span<const std::uint8_t> data) { return Hasher().update(data).finalize(); }

Digest keyed_hash(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> data) {
  return Hasher(key).update(data).finalize();
}

}  // namespace tarnwell::crypto::blake3
