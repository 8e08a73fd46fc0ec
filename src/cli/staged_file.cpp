#include "staged_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tuple>
#include <utility>

#include "file_descriptor.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

using contracts::TarnwellError;

std::unexpected<TarnwellError> os_failure() { return std::unexpected(io_failure(last_os_error())); }

Path directory_of(const Path& target) { return target.has_parent_path() ? target.parent_path() : Path("."); }

// The permissions an ordinary new file gets: 0666 less the umask, which can only be read
// by setting it, so it is set straight back (the program has one thread), once.
mode_t ordinary_mode() {
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Makes the rename itself durable; a directory that cannot be opened or flushed (some file
// systems refuse fsync on directories) leaves the file in place all the same.
void flush_directory(const Path& dir) {
  const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_open()) {
    std::ignore = ::fsync(fd.get());
  }
}

}  // namespace

std::expected<StagedFile, TarnwellError> StagedFile::write(const Path& target, std::string_view text, Access access,
                                                           Durability durability) {
  std::string name = ".";
  name.append(target.filename().string());
  name.append(".XXXXXX");
  std::string temporary = (directory_of(target) / name).string();
  // mkostemp creates the file with mode 0600 whatever the umask allows.
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.is_open()) {
    return os_failure();
  }
  StagedFile staged(target, std::move(temporary), durability);
  if (access == Access::Ordinary && ::fchmod(fd.get(), ordinary_mode()) != 0) {
    return os_failure();
  }
  TW_TRY(contracts::map_error(write_all(fd.get(), text), io_failure));
  if (durability == Durability::Flushed && ::fsync(fd.get()) != 0) {
    return os_failure();
  }
  TW_TRY(contracts::map_error(fd.close(), io_failure));
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_durability(other.m_durability) {}

StagedFile::~StagedFile() {
  if (!m_temporary.empty()) {
    ::unlink(m_temporary.c_str());
  }
}

std::expected<void, TarnwellError> StagedFile::put_in_place() {
  if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    return os_failure();  // the destructor removes the temporary file
  }
  m_temporary.clear();
  if (m_durability == Durability::Flushed) {
    flush_directory(directory_of(m_target));
  }
  return {};
}

}  // namespace tarnwell::cli
