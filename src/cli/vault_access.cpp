#include "vault_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;

std::error_code last_os_error() { return {errno, std::system_category()}; }

// Closes the descriptor when the read is done, whatever the path out.
class FileDescriptor final {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  [[nodiscard]] int get() const { return m_fd; }

 private:
  int m_fd;
};

// Reads until `out` is full or the file ends; returns the count read.
std::expected<std::size_t, TarnwellError> read_fully(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::unexpected(io_failure(last_os_error()));
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::expected<Path, TarnwellError> vault_path(const Cli& cli) {
  if (!cli.vault.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::VaultUninitialised, "no vault path: pass --vault <path> or set $TARNWELL_VAULT"));
  }
  return *cli.vault;
}

std::expected<storage::Store, TarnwellError> open_vault_store(const Cli& cli, MustExist must_exist) {
  TW_TRY_ASSIGN(const Path path, vault_path(cli));
  if (must_exist == MustExist::Yes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(TarnwellError::make(
          ErrorCode::VaultUninitialised, fmt::format("no vault at {} \u2014 run `tarnwell init` first", path.string())));
    }
  }
  auto store = storage::Store::open(path);
  return contracts::map_error(std::move(store), core::from_store_open);
}

std::expected<core::Vault, TarnwellError> open_vault(const Cli& cli) {
  TW_TRY_ASSIGN(storage::Store store, open_vault_store(cli, MustExist::Yes));
  return core::Vault::open(std::move(store));
}

std::expected<void, TarnwellError> unlock_vault(core::Vault& vault, PassphraseReader& reader, std::string_view prompt) {
  TW_TRY_ASSIGN(const Passphrase passphrase, reader.read_passphrase(prompt));
  return vault.unlock(as_text(passphrase));
}

std::expected<void, TarnwellError> lock_vault(core::Vault& vault) {
  TW_TRY_ASSIGN(const core::LockReport report, vault.lock());
  if (report.checkpoint_failure.has_value()) {
    fmt::print(stderr, "warning: no audit checkpoint was written: {}\n",
               printable(report.checkpoint_failure->message()));
  }
  return {};
}

std::string_view as_text(const Passphrase& passphrase) {
  return {reinterpret_cast<const char*>(passphrase.data()), passphrase.size()};
}

std::expected<std::vector<std::uint8_t>, TarnwellError> read_bounded_file(const Path& path, std::uint64_t limit) {
  std::vector<std::uint8_t> data;
  TW_TRY(read_bounded_file_into(path, limit, [&data](std::size_t size) {
    data.resize(size);
    return std::span(data);
  }));
  return data;
}

std::expected<std::size_t, TarnwellError> read_bounded_file_into(const Path& path, std::uint64_t limit,
                                                                 const ResizableBuffer& buffer) {
  auto too_large = [&] {
    return std::unexpected(TarnwellError::make(
        ErrorCode::PayloadTooLarge,
        fmt::format("{} exceeds the {} byte limit for this operation", path.string(), limit)));
  };
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(io_failure(last_os_error()));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(io_failure(last_os_error()));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return too_large();
  }
  const auto announced = static_cast<std::size_t>(st.st_size);
  TW_TRY_ASSIGN(std::size_t size, read_fully(fd.get(), buffer(announced)));
  if (size < announced) {
    buffer(size);  // the file shrank while it was read: keep what there was
  }
  // Probing for growth through a small chunk keeps the common case, a file that has simply
  // ended, from resizing the caller's memory.
  std::array<std::uint8_t, 65536> chunk{};
  // The chunk may carry the tail of a private key file: it is wiped on every way out.
  const struct Wipe {
    std::array<std::uint8_t, 65536>& bytes;
    ~Wipe() { crypto::secure_zero(bytes.data(), bytes.size()); }
  } wipe{chunk};
  for (;;) {
    TW_TRY_ASSIGN(const std::size_t n, read_fully(fd.get(), chunk));
    if (n == 0) {
      break;
    }
    if (size + n > limit) {
      return too_large();
    }
    std::ranges::copy(std::span(chunk).first(n), buffer(size + n).begin() + static_cast<std::ptrdiff_t>(size));
    size += n;
  }
  return size;
}

TarnwellError io_failure(const std::error_code& error) {
  return TarnwellError::make(ErrorCode::StorageFailure, fmt::format("file I/O: {}", error.message()));
}

std::expected<crypto::SecretBytes, TarnwellError> read_bounded_secret_file(const Path& path, std::uint64_t limit) {
  // Growing a SecretBytes moves it through the zeroing allocator, which wipes every block
  // it leaves behind.
  crypto::SecretBytes data;
  TW_TRY(read_bounded_file_into(path, limit, [&data](std::size_t size) {
    data.resize(size);
    return std::span(data);
  }));
  return data;
}

std::expected<void, TarnwellError> write_whole_file(const Path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::unexpected(io_failure(last_os_error()));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const std::error_code failed = last_os_error();
      ::close(fd);
      return std::unexpected(io_failure(failed));
    }
    done += static_cast<std::size_t>(n);
  }
  // A delayed write error (a full disk over NFS, say) surfaces only here.
  if (::close(fd) != 0) {
    return std::unexpected(io_failure(last_os_error()));
  }
  return {};
}

}  // namespace tarnwell::cli
