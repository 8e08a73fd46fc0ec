// The payload file of sign and verify, read once into the buffer that the core signs or
// verifies in place.
#pragma once

#include <cstdint>
#include <expected>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/core/types.hpp"

namespace tarnwell::cli {

// The largest payload file that sign and verify read.
inline constexpr std::uint64_t k_payload_file_limit = 268'435'456;

// The file's contents framed for `context`. The errors of read_bounded_file with the
// payload limit: PayloadTooLarge naming the path, StorageFailure "file I/O: …".
[[nodiscard]] std::expected<core::Payload, contracts::TarnwellError> read_payload_file(
    const Path& path, contracts::SigningContext context);

}  // namespace tarnwell::cli
