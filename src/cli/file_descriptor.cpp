/*
 * Closes owned descriptors and writes whole buffers, reporting failures as system error codes.
 */
#include "file_descriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <tuple>

namespace tarnwell::cli {

std::error_code last_os_error() { return {errno, std::system_category()}; }

FileDescriptor::~FileDescriptor() {
  if (m_fd >= 0) {
    std::ignore = ::close(m_fd);  // nothing to do about it on the way out
  }
}

std::expected<void, std::error_code> FileDescriptor::close() {
  // Gives up the descriptor before closing, so the destructor cannot close it again; a second call
  // finds -1 and succeeds.
  const int fd = std::exchange(m_fd, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    return std::unexpected(last_os_error());
  }
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(last_os_error());
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) {
      return std::unexpected(std::error_code(EIO, std::system_category()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tarnwell::cli
