// What precedes every signed payload, "tarnwell/sig/v1" 0x00 context 0x00, and the cap on
// the payload's size, shared by signing, whole-message and streaming verification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto::sign::framing {

// InvalidParameter "payload exceeds framing cap".
[[nodiscard]] CryptoError cap_exceeded();
// cap_exceeded() for a payload over k_max_payload_bytes.
[[nodiscard]] std::expected<void, CryptoError> check_cap(std::size_t payload_size);

// label 0x00 context 0x00.
[[nodiscard]] std::vector<std::uint8_t> header(SigningContext context);

}  // namespace tarnwell::crypto::sign::framing
