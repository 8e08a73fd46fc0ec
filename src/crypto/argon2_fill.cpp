#include "argon2_fill.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include "tarnwell/contracts/background.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::argon2 {

namespace {

constexpr std::uint32_t k_addresses_per_block = 128;
constexpr std::uint64_t k_type_argon2id = 2;
constexpr std::size_t k_huge_page = std::size_t{2} << 20;
// A matrix from this size on starts on a huge-page boundary and asks for huge pages (its
// random reads then miss the TLB far less often), has its pages made ahead of the fill,
// and is released on a thread of its own; a smaller one would only pay for all three.
constexpr std::size_t k_large_matrix = 4 * k_huge_page;

void release_now(void* mapping, std::size_t mapping_bytes, Block* blocks, std::size_t used_bytes) {
  secure_zero(blocks, used_bytes);
  std::ignore = ::munmap(mapping, mapping_bytes);  // nothing to do if the unmap fails
}

// Wiping a matrix of 128 MiB and giving it back takes milliseconds that the key's user
// need not wait for: the last matrix is released on a thread of its own while the caller
// goes on. A new matrix is not mapped before the last one is gone, so that no two are
// ever held at once, and the process does not end before it is gone either (the wait
// runs when the future is destroyed at exit).
class Release final {
 public:
  void start(void* mapping, std::size_t mapping_bytes, Block* blocks, std::size_t used_bytes) {
    const std::lock_guard hold(m_lock);
    wait_locked();
    m_done = contracts::run_in_background([=] { release_now(mapping, mapping_bytes, blocks, used_bytes); });
    if (m_done.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
      m_done.get();  // no thread to be had: released here and now
    }
  }

  void wait() {
    const std::lock_guard hold(m_lock);
    wait_locked();
  }

 private:
  void wait_locked() {
    if (m_done.valid()) {
      m_done.get();
    }
  }

  std::mutex m_lock;
  std::future<void> m_done;
};

Release& last_release() {
  static Release release;
  return release;
}

}  // namespace

std::optional<Matrix> Matrix::allocate(const Geometry& geometry) {
  last_release().wait();
  if (geometry.block_count() > (std::numeric_limits<std::size_t>::max() - sizeof(Workspace) - k_huge_page) /
                                   sizeof(Block)) {
    return std::nullopt;  // more than the address space could hold
  }
  const std::size_t blocks_bytes = geometry.block_count() * sizeof(Block);
  const std::size_t wanted = blocks_bytes + sizeof(Workspace);
  const bool huge = wanted >= k_large_matrix;
  const std::size_t mapped = huge ? wanted + k_huge_page : wanted;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    return std::nullopt;
  }
  auto start = reinterpret_cast<std::uintptr_t>(mapping);
  if (huge) {
    start = (start + k_huge_page - 1) & ~std::uintptr_t{k_huge_page - 1};
    std::ignore = ::madvise(reinterpret_cast<void*>(start), wanted, MADV_HUGEPAGE);  // a hint only
  }
  Matrix matrix(mapping, mapped, reinterpret_cast<Block*>(start), wanted, geometry.lane_length(),
                reinterpret_cast<Workspace*>(start + blocks_bytes));
  if (huge) {
    matrix.start_faulting_in(geometry);
  }
  return matrix;
}

// The kernel makes every page of a fresh mapping at its first touch, zeroing it: a quarter
// of a derivation's samples on one core in profiles. Another thread makes the pages in the order
// the first pass reaches them (slice by slice, the lanes side by side), so that the fill
// mostly finds them made. Where the fill gets there first it makes the page itself, as it
// would anyway; the contents are the same either way.
void Matrix::start_faulting_in(const Geometry& geometry) {
  const std::size_t segment_bytes = std::size_t{geometry.segment_length} * sizeof(Block);
  const std::size_t lane_bytes = std::size_t{geometry.lane_length()} * sizeof(Block);
  auto* base = reinterpret_cast<char*>(m_blocks);
  const std::uint32_t lanes = geometry.lanes;
  m_faulting_in = contracts::run_in_background([=] {
    for (std::size_t slice = 0; slice < k_sync_points; ++slice) {
      for (std::size_t offset = 0; offset < segment_bytes; offset += k_huge_page) {
        const std::size_t length = std::min(k_huge_page, segment_bytes - offset);
        for (std::uint32_t lane = 0; lane < lanes; ++lane) {
          if (::madvise(base + lane * lane_bytes + slice * segment_bytes + offset, length, MADV_POPULATE_WRITE) != 0) {
            return;  // a kernel without it, or no memory: the fill makes the pages
          }
        }
      }
    }
  });
}

Matrix::Matrix(Matrix&& other) noexcept
    : m_mapping(std::exchange(other.m_mapping, nullptr)),
      m_mapping_bytes(std::exchange(other.m_mapping_bytes, 0)),
      m_blocks(std::exchange(other.m_blocks, nullptr)),
      m_used_bytes(std::exchange(other.m_used_bytes, 0)),
      m_lane_length(other.m_lane_length),
      m_workspace(std::exchange(other.m_workspace, nullptr)),
      m_faulting_in(std::move(other.m_faulting_in)) {}

Matrix::~Matrix() {
  if (m_faulting_in.valid()) {
    m_faulting_in.wait();  // done long before the fill is, but it must not outlive the mapping
  }
  if (m_mapping == nullptr) {
    return;
  }
  // Only what was used is wiped: touching the rest would only fault in zero pages.
  if (m_used_bytes >= k_large_matrix) {
    last_release().start(m_mapping, m_mapping_bytes, m_blocks, m_used_bytes);
  } else {
    release_now(m_mapping, m_mapping_bytes, m_blocks, m_used_bytes);
  }
}

namespace {

void prefetch(const Block& b) {
  const auto* bytes = reinterpret_cast<const char*>(&b);
  for (std::size_t offset = 0; offset < sizeof(Block); offset += 64) {
    __builtin_prefetch(bytes + offset);
  }
}

struct Position {
  std::uint32_t pass;
  std::uint32_t slice;
  std::uint32_t lane;
  std::uint32_t index;  // within the segment
};

// The block a new block at `at` mixes in, as an index into the matrix, chosen from what
// every lane has finished by then.
std::size_t reference(const Geometry& g, const Position& at, std::uint64_t pseudo_random) {
  const std::uint32_t ref_lane =
      at.pass == 0 && at.slice == 0 ? at.lane : static_cast<std::uint32_t>(pseudo_random >> 32) % g.lanes;
  const std::uint64_t finished = at.pass == 0 ? std::uint64_t{at.slice} * g.segment_length
                                              : std::uint64_t{g.lane_length()} - g.segment_length;
  // In its own lane a block may use everything before its predecessor; in another lane,
  // the finished segments, less their last block when this is a segment's first block.
  const std::uint64_t area =
      ref_lane == at.lane ? finished + at.index - 1 : finished - (at.index == 0 ? 1 : 0);
  const std::uint64_t j1 = pseudo_random & 0xFFFF'FFFFULL;
  const std::uint64_t x = (j1 * j1) >> 32;
  const std::uint64_t y = (area * x) >> 32;
  const std::uint64_t relative = area - 1 - y;
  const std::uint64_t start =
      at.pass == 0 || at.slice == k_sync_points - 1 ? 0 : std::uint64_t{at.slice + 1} * g.segment_length;
  const std::uint64_t column = (start + relative) % g.lane_length();
  return std::size_t{ref_lane} * g.lane_length() + column;
}

class SliceFill final {
 public:
  SliceFill(Matrix& m, const Geometry& g, CompressFn compress, std::uint32_t pass, std::uint32_t slice)
      : m_matrix(m),
        m_geometry(g),
        m_compress(compress),
        m_pass(pass),
        m_slice(slice),
        m_first_index(pass == 0 && slice == 0 ? 2 : 0),
        m_independent(pass == 0 && slice < k_sync_points / 2),
        m_into(pass == 0 ? Into::Overwrite : Into::XorWithOld) {}

  void run() {
    for (std::uint32_t first = 0; first < m_geometry.lanes; first += k_interleave) {
      run_lanes(first, std::min(k_interleave, m_geometry.lanes - first));
    }
  }

 private:
  std::uint32_t column(std::uint32_t index) const { return m_slice * m_geometry.segment_length + index; }

  std::uint32_t previous_column(std::uint32_t index) const {
    const std::uint32_t c = column(index);
    return c == 0 ? m_geometry.lane_length() - 1 : c - 1;
  }

  void run_lanes(std::uint32_t first, std::uint32_t count) {
    std::array<std::size_t, k_interleave> refs{};
    for (std::uint32_t n = 0; n < count; ++n) {
      refs[n] = next_reference(n, first + n, m_first_index);
      prefetch(m_matrix.block(refs[n]));
    }
    Block& scratch = m_matrix.workspace().scratch;
    for (std::uint32_t index = m_first_index; index < m_geometry.segment_length; ++index) {
      const std::uint32_t col = column(index);
      const std::uint32_t prev = previous_column(index);
      for (std::uint32_t n = 0; n < count; ++n) {
        const std::uint32_t lane = first + n;
        m_compress(m_matrix.at(lane, col), m_matrix.at(lane, prev), m_matrix.block(refs[n]), m_into, scratch);
        if (index + 1 < m_geometry.segment_length) {
          refs[n] = next_reference(n, lane, index + 1);
          prefetch(m_matrix.block(refs[n]));
        }
      }
    }
  }

  std::size_t next_reference(std::uint32_t slot, std::uint32_t lane, std::uint32_t index) {
    std::uint64_t pseudo_random = 0;
    if (m_independent) {
      Block& addresses = m_matrix.workspace().addresses[slot];
      if (index == m_first_index || index % k_addresses_per_block == 0) {
        make_addresses(addresses, lane, index / k_addresses_per_block + 1);
      }
      pseudo_random = addresses.words[index % k_addresses_per_block];
    } else {
      pseudo_random = m_matrix.at(lane, previous_column(index)).words[0];
    }
    return reference(m_geometry, Position{m_pass, m_slice, lane, index}, pseudo_random);
  }

  // The next 128 pseudo-random words of a data-independent segment: G(0, G(0, input)).
  void make_addresses(Block& out, std::uint32_t lane, std::uint64_t counter) {
    Workspace& w = m_matrix.workspace();
    w.input = Block{};
    w.input.words[0] = m_pass;
    w.input.words[1] = lane;
    w.input.words[2] = m_slice;
    w.input.words[3] = m_geometry.block_count();
    w.input.words[4] = m_geometry.passes;
    w.input.words[5] = k_type_argon2id;
    w.input.words[6] = counter;
    m_compress(w.half, w.zero, w.input, Into::Overwrite, w.scratch);
    m_compress(out, w.zero, w.half, Into::Overwrite, w.scratch);
  }

  Matrix& m_matrix;
  const Geometry& m_geometry;
  CompressFn m_compress;
  std::uint32_t m_pass;
  std::uint32_t m_slice;
  std::uint32_t m_first_index;
  bool m_independent;
  Into m_into;
};

}  // namespace

void fill(Matrix& matrix, const Geometry& geometry, CompressFn compress) {
  for (std::uint32_t pass = 0; pass < geometry.passes; ++pass) {
    for (std::uint32_t slice = 0; slice < k_sync_points; ++slice) {
      SliceFill(matrix, geometry, compress, pass, slice).run();
    }
  }
}

}  // namespace tarnwell::crypto::argon2
