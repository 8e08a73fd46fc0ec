#include "private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <tuple>

#include "file_descriptor.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

using contracts::TarnwellError;

std::unexpected<TarnwellError> os_failure() { return std::unexpected(io_failure(last_os_error())); }

// Makes the rename itself durable; a directory that cannot be opened or flushed (some file
// systems refuse fsync on directories) leaves the file in place all the same.
void flush_directory(const Path& dir) {
  const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) {
    std::ignore = ::fsync(fd.get());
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
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.is_open()) {
    return os_failure();
  }
  auto written = [&]() -> std::expected<void, TarnwellError> {
    TW_TRY(contracts::map_error(write_all(fd.get(), text), io_failure));
    if (::fsync(fd.get()) != 0) {
      return os_failure();
    }
    TW_TRY(contracts::map_error(fd.close(), io_failure));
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
