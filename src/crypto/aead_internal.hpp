// Sealed-blob pieces shared inside the toolkit: sealing under a given nonce (the known-
// answer tests need it; everything else seals through aead::seal and its fresh nonce), and
// the JSON form, which records that nest a blob (the wrapped key) reuse.
#pragma once

#include <array>
#include <string>

#include "json_record.hpp"
#include "tarnwell/crypto/aead.hpp"

namespace tarnwell::crypto::aead {

// seal with `nonce` (24 bytes) instead of a fresh random one. Reusing a nonce under one
// key destroys confidentiality: callers outside tests use seal.
[[nodiscard]] std::expected<SealedBlob, CryptoError> seal_with_nonce(const Key32& key, std::span<const std::uint8_t> aad,
                                                                     std::span<const std::uint8_t> plaintext,
                                                                     std::span<const std::uint8_t, k_nonce_bytes> nonce);

// Slots for the members v, n and ct; `sealed_from_slots` takes their values.
[[nodiscard]] std::array<json_record::Slot, 3> sealed_slots();
[[nodiscard]] SealedBlob sealed_from_slots(std::array<json_record::Slot, 3>& slots);

// Appends the compact JSON object of `blob` to `out`.
void append_sealed_json(std::string& out, const SealedBlob& blob);

}  // namespace tarnwell::crypto::aead
