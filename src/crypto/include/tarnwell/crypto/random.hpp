// The one source of randomness: the operating system's. A failing source stops the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarnwell/crypto/key32.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::keys {

// n fresh random bytes (n may be 0).
[[nodiscard]] std::vector<std::uint8_t> random_bytes(std::size_t n);
// Fills `out` with random bytes, for buffers that already exist (secrets included).
void random_fill(std::span<std::uint8_t> out);
// A fresh random 32-byte key.
[[nodiscard]] Key32 random_key32();

}  // namespace tarnwell::crypto::keys
