#include "new_vault_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;

Path with_suffix(const Path& path, const char* suffix) { return Path(path.string() + suffix); }

bool exists_unfollowed(const Path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<NewVaultFile, TarnwellError> NewVaultFile::claim(const Path& path) {
  const bool had_wal = exists_unfollowed(with_suffix(path, "-wal"));
  const bool had_shm = exists_unfollowed(with_suffix(path, "-shm"));
  // Owner only: the file holds the salt and the wrapped master key, all that an offline
  // guess at the passphrase needs. The engine gives its side files the same mode.
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.is_open()) {
    if (errno == EEXIST || errno == ELOOP) {
      return std::unexpected(TarnwellError::of(ErrorCode::VaultAlreadyInitialised));
    }
    return std::unexpected(io_failure(last_os_error()));
  }
  return NewVaultFile(path, std::move(fd), had_wal, had_shm);
}

std::expected<void, TarnwellError> NewVaultFile::check_unchanged() const {
  struct stat ours {};
  struct stat now {};
  if (::fstat(m_fd.get(), &ours) != 0 || ::lstat(m_path.c_str(), &now) != 0 || ours.st_dev != now.st_dev ||
      ours.st_ino != now.st_ino) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::StorageFailure, "file I/O: the new vault file was replaced while opening it"));
  }
  return {};
}

std::expected<storage::Store, TarnwellError> NewVaultFile::open_store() const {
  struct stat ours {};
  if (::fstat(m_fd.get(), &ours) != 0) {
    return std::unexpected(io_failure(last_os_error()));
  }
  auto store = storage::Store::open_created(
      m_path, storage::FileIdentity{.device = static_cast<std::uint64_t>(ours.st_dev),
                                    .inode = static_cast<std::uint64_t>(ours.st_ino)});
  return contracts::map_error(std::move(store), core::from_store_open);
}

void NewVaultFile::remove_created() const {
  // Only a path that still names our file is removed: a file put there since is not ours,
  // and neither are the side files beside it, which belong to whatever now holds the path.
  if (!check_unchanged().has_value()) {
    return;
  }
  ::unlink(m_path.c_str());
  if (!m_had_wal) {
    ::unlink(with_suffix(m_path, "-wal").c_str());
  }
  if (!m_had_shm) {
    ::unlink(with_suffix(m_path, "-shm").c_str());
  }
}

}  // namespace tarnwell::cli
