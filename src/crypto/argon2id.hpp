// Argon2id (RFC 9106, version 0x13) with every lane on the calling thread: the pre-hash,
// the variable-length hash H', the first blocks of each lane and the final tag around the
// memory fill. It accepts and refuses exactly the inputs libargon2 does.
#pragma once

#include <cstdint>
#include <span>

#include "blamka.hpp"
#include "kdf_internal.hpp"

namespace tarnwell::crypto::argon2 {

// Writes the tag into `out` using the given compression kernel (which must be supported).
// False, with `out` untouched, for an output under 4 bytes, a salt under 8 bytes, no lane
// or more than 2^24 - 1 lanes, no pass, memory under 8 KiB per lane, an input longer than
// 2^32 - 1 bytes, or memory that cannot be had.
[[nodiscard]] bool argon2id(const kdf::Argon2idInputs& in, std::span<std::uint8_t> out, Kernel kernel);

}  // namespace tarnwell::crypto::argon2
