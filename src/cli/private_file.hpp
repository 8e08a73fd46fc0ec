// Writing a file that only its owner may read (an exported private key package), so that
// neither other local users nor a failed write can get at it or at what it replaces.
#pragma once

#include <expected>
#include <string_view>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// Writes `text` to a new file of mode 0600 beside `path` (same directory), flushes it to
// disk and renames it over `path`, then flushes the directory. A failure at any step
// removes the new file and leaves whatever was at `path` as it was. A symbolic link at
// `path` is replaced, never followed. Errors: StorageFailure "file I/O: …".
[[nodiscard]] std::expected<void, contracts::TarnwellError> write_private_file(const Path& path,
                                                                              std::string_view text);

}  // namespace tarnwell::cli
