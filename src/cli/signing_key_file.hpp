// The external public key of `verify --pub-file`: a PEM file, the base64 text that
// `keys export-public` prints, or DER as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// The largest public key file that verify reads.
inline constexpr std::uint64_t k_public_key_file_limit = 65'536;

// The key bytes that a file's contents stand for. Opening with "-----BEGIN": PEM read with
// a lenient frame (core::read_pem; no END line needed), with its ImportInvalid errors.
// Otherwise the contents less any trailing CR/LF, strictly base64-decoded when they decode,
// else the contents unchanged as DER.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, contracts::TarnwellError> public_key_bytes(
    std::span<const std::uint8_t> contents);

// public_key_bytes of a file of at most k_public_key_file_limit bytes, with the errors of
// read_bounded_file.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, contracts::TarnwellError> read_public_key_file(
    const Path& path);

}  // namespace tarnwell::cli
