// Argon2id's memory matrix and the passes that fill it. The lanes of a slice never read
// each other's blocks of that slice, so they are filled in lockstep on the calling
// thread: while one lane's block is compressed, the blocks the others reference next are
// already on their way from memory. The result is the one any lane order gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>

#include "blamka.hpp"

namespace tarnwell::crypto::argon2 {

inline constexpr std::uint32_t k_sync_points = 4;

// Lanes filled in lockstep. Four keeps their working blocks in L1 and lets the blocks
// each lane references next arrive while the others compute.
inline constexpr std::uint32_t k_interleave = 4;

struct Geometry {
  std::uint32_t lanes = 0;
  std::uint32_t segment_length = 0;  // blocks per lane and slice, at least 2
  std::uint32_t passes = 0;

  [[nodiscard]] std::uint32_t lane_length() const { return k_sync_points * segment_length; }
  [[nodiscard]] std::size_t block_count() const { return std::size_t{lanes} * lane_length(); }
};

// Blocks the fill works in, kept with the matrix so they are wiped with it.
struct Workspace {
  Block scratch;
  Block zero;
  Block input;
  Block half;
  std::array<Block, k_interleave> addresses;
};

// The blocks of every lane, lane after lane, plus the working blocks of the fill, in one
// mapping that is wiped before it is released.
class Matrix final {
 public:
  // Nothing when the memory cannot be had.
  [[nodiscard]] static std::optional<Matrix> allocate(const Geometry& geometry);

  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;
  Matrix(Matrix&& other) noexcept;
  Matrix& operator=(Matrix&&) = delete;
  ~Matrix();

  [[nodiscard]] Block& at(std::uint32_t lane, std::uint32_t column) {
    return m_blocks[std::size_t{lane} * m_lane_length + column];
  }
  [[nodiscard]] Block& block(std::size_t index) { return m_blocks[index]; }
  [[nodiscard]] Workspace& workspace() { return *m_workspace; }

 private:
  Matrix(void* mapping, std::size_t mapping_bytes, Block* blocks, std::size_t used_bytes, std::uint32_t lane_length,
         Workspace* workspace)
      : m_mapping(mapping),
        m_mapping_bytes(mapping_bytes),
        m_blocks(blocks),
        m_used_bytes(used_bytes),
        m_lane_length(lane_length),
        m_workspace(workspace) {}

  void start_faulting_in(const Geometry& geometry);

  void* m_mapping;
  std::size_t m_mapping_bytes;
  Block* m_blocks;  // then the workspace, `m_used_bytes` in all
  std::size_t m_used_bytes;
  std::uint32_t m_lane_length;
  Workspace* m_workspace;
  std::future<void> m_faulting_in;  // the pages ahead of the first pass, made on another thread
};

// Runs every pass over a matrix whose first two blocks of each lane are set, with
// Argon2id's addressing: data-independent in the first half of the first pass, then
// taken from the previous block.
void fill(Matrix& matrix, const Geometry& geometry, CompressFn compress);

}  // namespace tarnwell::crypto::argon2
