// The file that init creates: claimed exclusively before the store opens it, and removed
// again, with whatever side files the database made beside it, when creation fails.
#pragma once

#include <expected>

#include "args.hpp"
#include "file_descriptor.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::cli {

class NewVaultFile final {
 public:
  // Creates an empty file at `path`, failing if anything is there already, a symbolic link
  // included: VaultAlreadyInitialised when the path is taken, StorageFailure "file I/O: …"
  // for other failures. Notes which of the "-wal" and "-shm" side files already exist, so
  // that a failed creation never removes a file it did not make.
  [[nodiscard]] static std::expected<NewVaultFile, contracts::TarnwellError> claim(const Path& path);

  NewVaultFile(NewVaultFile&&) noexcept = default;
  NewVaultFile& operator=(NewVaultFile&&) = delete;
  NewVaultFile(const NewVaultFile&) = delete;
  NewVaultFile& operator=(const NewVaultFile&) = delete;
  ~NewVaultFile() = default;

  // Opens the store on the claimed file, refusing before anything is written when the path
  // no longer names it. Errors: StorageFailure with the store's own text.
  [[nodiscard]] std::expected<storage::Store, contracts::TarnwellError> open_store() const;
  // Removes the file and the side files that did not exist before claim, only while the path
  // still names the claimed file; errors ignored.
  void remove_created() const;

 private:
  // StorageFailure unless the path still names the very file claim created.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> check_unchanged() const;
  NewVaultFile(Path path, FileDescriptor fd, bool had_wal, bool had_shm)
      : m_path(std::move(path)), m_fd(std::move(fd)), m_had_wal(had_wal), m_had_shm(had_shm) {}

  Path m_path;
  FileDescriptor m_fd;
  bool m_had_wal;
  bool m_had_shm;
};

}  // namespace tarnwell::cli
