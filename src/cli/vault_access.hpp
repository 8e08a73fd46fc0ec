// What every handler uses to reach the vault file and its input files.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>
#include <vector>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::cli {

enum class MustExist : std::uint8_t { No, Yes };

// The vault path (--vault, else $TARNWELL_VAULT), or VaultUninitialised "no vault path: …".
[[nodiscard]] std::expected<Path, contracts::TarnwellError> vault_path(const Cli& cli);

// Resolves the vault path (--vault, else $TARNWELL_VAULT) and opens the store. With
// MustExist::Yes a path that cannot be looked up fails before anything is created.
// Errors: VaultUninitialised (no path, no file), StorageFailure (the store's own text).
[[nodiscard]] std::expected<storage::Store, contracts::TarnwellError> open_vault_store(const Cli& cli,
                                                                                      MustExist must_exist);

// The whole file, when it is at most `limit` bytes. Errors: PayloadTooLarge naming the
// path and the limit; StorageFailure "file I/O: …" when it cannot be read.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, contracts::TarnwellError> read_bounded_file(
    const Path& path, std::uint64_t limit);

// An operating-system input/output failure as a StorageFailure "file I/O: …".
[[nodiscard]] contracts::TarnwellError io_failure(const std::error_code& error);

}  // namespace tarnwell::cli
