#include "vault_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "file_descriptor.hpp"
#include "input_file.hpp"
#include "render.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "wiped_buffer.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;

// The read that looks for more after the length a file announced, and the read size
// while a file is followed past it.
constexpr std::size_t k_probe_bytes = 512;
constexpr std::size_t k_chunk_bytes = 65'536;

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
  return contracts::map_error(storage::Store::open(path), core::from_store_open);
}

std::expected<core::Vault, TarnwellError> open_vault(const Cli& cli) {
  TW_TRY_ASSIGN(storage::Store store, open_vault_store(cli, MustExist::Yes));
  return core::Vault::open(std::move(store));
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
  TW_TRY_ASSIGN(const InputFile file, InputFile::open(path, limit));
  return read_opened_file_into(file, path, limit, buffer);
}

std::expected<std::size_t, TarnwellError> read_opened_file_into(const InputFile& file, const Path& path,
                                                                std::uint64_t limit, const ResizableBuffer& buffer) {
  const int fd = file.descriptor();
  const auto announced = static_cast<std::size_t>(file.announced());
  TW_TRY_ASSIGN(std::size_t size, read_fully(fd, buffer(announced)));
  if (size < announced) {
    buffer(size);  // the file shrank while it was read: keep what there was
  }
  // Probing for growth through a small buffer keeps the common case, a file that has simply
  // ended, from resizing the caller's memory or touching (and wiping) a whole chunk of
  // fresh stack; a file that goes on is followed a chunk at a time. Either may carry part
  // of a private key read through a pipe: both are wiped on every way out.
  WipedBuffer<k_probe_bytes> probe;
  TW_TRY_ASSIGN(const std::size_t probed, read_fully(fd, probe.bytes()));
  if (probed == 0) {
    return size;
  }
  WipedBuffer<k_chunk_bytes> chunk;
  std::ranges::copy(probe.bytes().first(probed), chunk.bytes().begin());
  std::size_t n = probed;
  while (n > 0) {
    if (size + n > limit) {
      return std::unexpected(too_large(path, limit));
    }
    std::ranges::copy(chunk.bytes().first(n), buffer(size + n).begin() + static_cast<std::ptrdiff_t>(size));
    size += n;
    TW_TRY_ASSIGN(n, read_fully(fd, chunk.bytes()));
  }
  return size;
}

TarnwellError too_large(const Path& path, std::uint64_t limit) {
  return TarnwellError::make(ErrorCode::PayloadTooLarge,
                             fmt::format("{} exceeds the {} byte limit for this operation", path.string(), limit));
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
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.is_open()) {
    return std::unexpected(io_failure(last_os_error()));
  }
  TW_TRY(contracts::map_error(write_all(fd.get(), text), io_failure));
  return contracts::map_error(fd.close(), io_failure);
}

}  // namespace tarnwell::cli
