// The key that an import file stands for: an encrypted package, or PKCS#8 as PEM or DER,
// read by the algorithms the requested purpose can take. Reads only; nothing is stored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/material.hpp"

namespace tarnwell::core {

// In this order: the errors of package::open when `bytes` is a package; for PEM
// (opens_as_pem), those of read_pem with the whole frame, or ImportInvalid "unsupported
// PEM label …"; then ImportInvalid "not a supported key format …" unless an algorithm
// `purpose` can take reads the PKCS#8 DER.
[[nodiscard]] std::expected<crypto::material::KeyMaterial, contracts::TarnwellError> read_import(
    std::span<const std::uint8_t> bytes, std::optional<std::string_view> package_passphrase,
    contracts::KeyPurpose purpose);

}  // namespace tarnwell::core
