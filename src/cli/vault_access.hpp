// What every handler uses to reach the vault file and its input files.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include "args.hpp"
#include "input_file.hpp"
#include "passphrase.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/core/vault.hpp"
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

// open_vault_store for an existing vault, then the Vault on it.
[[nodiscard]] std::expected<core::Vault, contracts::TarnwellError> open_vault(const Cli& cli);

// Locks a vault that the command unlocked, as its last step. A checkpoint that could not
// be written on the way out is named on standard error ("warning: no audit checkpoint was
// written: …"); the vault is locked all the same. Errors: those of Vault::lock.
[[nodiscard]] std::expected<void, contracts::TarnwellError> lock_vault(core::Vault& vault);

// The passphrase as the text the core takes; a view into `passphrase`, nothing copied.
[[nodiscard]] std::string_view as_text(const Passphrase& passphrase);

// The whole file, when it is at most `limit` bytes. Errors: PayloadTooLarge naming the
// path and the limit; StorageFailure "file I/O: …" when it cannot be read.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, contracts::TarnwellError> read_bounded_file(
    const Path& path, std::uint64_t limit);

// Memory for read_bounded_file_into: made exactly `size` bytes long, keeping the bytes it
// already holds, and returned whole.
using ResizableBuffer = std::function<std::span<std::uint8_t>(std::size_t size)>;

// read_bounded_file straight into the caller's memory, so a large file is held only once:
// `buffer` is sized to the file as measured when opened and filled; a file that turns out
// shorter is cut to what was read, one that grows is followed while it stays within
// `limit`. Returns the length read. The errors of read_bounded_file.
[[nodiscard]] std::expected<std::size_t, contracts::TarnwellError> read_bounded_file_into(
    const Path& path, std::uint64_t limit, const ResizableBuffer& buffer);

// read_bounded_file_into over a file opened (and measured) already.
[[nodiscard]] std::expected<std::size_t, contracts::TarnwellError> read_opened_file_into(
    const InputFile& file, const Path& path, std::uint64_t limit, const ResizableBuffer& buffer);

// PayloadTooLarge "{path} exceeds the {limit} byte limit for this operation".
[[nodiscard]] contracts::TarnwellError too_large(const Path& path, std::uint64_t limit);

// An operating-system input/output failure as a StorageFailure "file I/O: …".
[[nodiscard]] contracts::TarnwellError io_failure(const std::error_code& error);

// read_bounded_file for a file that holds a secret (a private key): every buffer the bytes
// pass through is zeroed when released. Meant for small files; the errors of
// read_bounded_file.
[[nodiscard]] std::expected<crypto::SecretBytes, contracts::TarnwellError> read_bounded_secret_file(
    const Path& path, std::uint64_t limit);

// Creates the file at `path` with the ordinary permissions (0666 less the umask), or
// truncates an existing one, and writes `text` to it whole. Errors: StorageFailure
// "file I/O: …" for a failure to open, write or close.
[[nodiscard]] std::expected<void, contracts::TarnwellError> write_whole_file(const Path& path, std::string_view text);

}  // namespace tarnwell::cli
