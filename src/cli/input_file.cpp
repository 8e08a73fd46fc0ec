#include "input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

using contracts::TarnwellError;

// Large enough that the reads cost little next to hashing the bytes, small enough to stay
// in the processor's caches between the read and the hash. A small file gets a buffer of
// its own size (and a little room to see it end), so that checking thousands of them costs
// no large allocation each.
constexpr std::size_t k_piece_bytes = 256 * 1024;
constexpr std::size_t k_least_piece_bytes = 4096;

}  // namespace

std::expected<InputFile, TarnwellError> InputFile::open(const Path& path, std::uint64_t limit) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) {
    return std::unexpected(io_failure(last_os_error()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(io_failure(last_os_error()));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return std::unexpected(too_large(path, limit));
  }
  const bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > k_piece_bytes) {
    // A hint only: the kernel may read further ahead.
    static_cast<void>(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL));
  }
  return InputFile(path, std::move(fd), limit, static_cast<std::uint64_t>(st.st_size), regular);
}

std::expected<std::uint64_t, TarnwellError> InputFile::stream(const Sink& sink) {
  const std::size_t piece_bytes =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(m_announced + 1, k_least_piece_bytes, k_piece_bytes));
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(piece_bytes);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(m_fd.get(), piece.get(), piece_bytes);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(io_failure(last_os_error()));
    }
    if (n == 0) {
      return total;
    }
    const auto got = static_cast<std::uint64_t>(n);
    if (got > m_limit - total) {
      return std::unexpected(too_large(m_path, m_limit));
    }
    total += got;
    TW_TRY(sink(std::span<const std::uint8_t>(piece.get(), static_cast<std::size_t>(n))));
  }
}

}  // namespace tarnwell::cli
