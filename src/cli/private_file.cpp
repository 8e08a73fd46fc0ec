#include "private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

using contracts::TarnwellError;

std::unexpected<TarnwellError> os_failure() { return std::unexpected(io_failure({errno, std::system_category()})); }

std::expected<void, TarnwellError> write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return os_failure();
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Makes the rename itself durable; a directory that cannot be opened or flushed (some file
// systems refuse fsync on directories) leaves the file in place all the same.
void flush_directory(const Path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    std::ignore = ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::expected<void, TarnwellError> write_private_file(const Path& path, std::string_view text) {
  const Path dir = path.has_parent_path() ? path.parent_path() : Path(".");
  std::string name = ".";
  name.append(path.filename().string());
  name.append(".XXXXXX");
  std::string temporary = (dir / name).string();
  // mkostemp creates the file with mode 0600 whatever the umask allows.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return os_failure();
  }
  auto written = [&]() -> std::expected<void, TarnwellError> {
    if (auto r = write_all(fd, text); !r.has_value()) {
      ::close(fd);
      return r;
    }
    if (::fsync(fd) != 0) {
      const auto failed = os_failure();
      ::close(fd);
      return failed;
    }
    if (::close(fd) != 0) {
      return os_failure();
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      return os_failure();
    }
    return {};
  }();
  if (!written.has_value()) {
    ::unlink(temporary.c_str());
    return written;
  }
  flush_directory(dir);
  return {};
}

}  // namespace tarnwell::cli
