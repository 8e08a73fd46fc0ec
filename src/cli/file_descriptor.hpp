// The one owner of an open file descriptor in the front end, and the one loop that writes
// through one: every file the program reads or writes outside the vault goes through here.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwell::cli {

// The operating system's error of the call that just failed (errno).
[[nodiscard]] std::error_code last_os_error();

// Owns a descriptor from open(2) and its kin, closed on every way out. Move-only.
class FileDescriptor final {
 public:
  // Takes `fd`, which may be negative for a failed open.
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Closes, ignoring a failure: a caller who must hear of one calls close() first.
  ~FileDescriptor();

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool is_open() const { return m_fd >= 0; }
  // Closes now and reports the failure, where a delayed write error (a full disk over
  // NFS, say) surfaces. The descriptor is released either way.
  [[nodiscard]] std::expected<void, std::error_code> close();

 private:
  int m_fd;
};

// Writes all of `bytes` to `fd`, going on after interruptions and short writes. The
// operating system's error when a write fails, EIO when one writes nothing.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace tarnwell::cli
