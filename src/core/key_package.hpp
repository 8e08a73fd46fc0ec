// The encrypted key package: a key's private material record sealed under a key that
// Argon2id derives from the export passphrase alone, in a pretty JSON document whose
// members are sorted at every level. The package carries no secret in the clear; the
// passphrase and the derived key never outlive the call that uses them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/kdf.hpp"
#include "tarnwell/crypto/material.hpp"

namespace tarnwell::core::package {

// The value of the document's "format" member. Written into every package: never change it.
inline constexpr std::string_view k_format = "tarnwell-encrypted-key";
// The "format" detail of the private_key_exported event.
inline constexpr std::string_view k_event_format = "tarnwell-encrypted-key-v1";

// Seals `material` under a key derived from `passphrase` with a fresh 32-byte salt and the
// recommended KDF parameters, and returns the package text (two-space indentation, members
// sorted, no final line feed). `purpose` and the material's algorithm enter the associated
// data; `fingerprint` and `created_at` are informational. Errors: converted toolkit errors.
[[nodiscard]] std::expected<std::string, contracts::TarnwellError> seal(const crypto::material::KeyMaterial& material,
                                                                       contracts::KeyPurpose purpose,
                                                                       std::string_view fingerprint,
                                                                       std::string_view passphrase,
                                                                       std::int64_t created_at);

// Whether the caller has a passphrase for the package.
enum class PassphraseSupplied : std::uint8_t { No, Yes };

// What a package holds before its passphrase opens it.
struct Envelope {
  std::string algorithm;  // "alg", empty when absent or not a string; bound into the AAD
  std::string purpose;    // likewise
  crypto::kdf::KdfParams params;
  std::vector<std::uint8_t> salt;
  crypto::aead::SealedBlob sealed;
};

// The reading half of open, up to and including "package sealed blob malformed", with the
// same nothing for other forms and the same errors in the same order. No derivation runs,
// and the KDF parameters are not yet range-checked.
[[nodiscard]] std::optional<std::expected<Envelope, contracts::TarnwellError>> read_envelope(
    std::span<const std::uint8_t> input, PassphraseSupplied passphrase);

// Nothing when `input` is not a JSON object whose "format" is k_format, so the caller goes
// on to other forms. Otherwise the material inside, or, checked in this order:
// ImportInvalid "package has a repeated member '<name>'"; ImportInvalid "unknown package
// version <v>"; ImportInvalid asking for the passphrase when `passphrase` is absent;
// ImportInvalid "package KDF parameters malformed", "package salt malformed", "package
// sealed blob malformed"; ImportInvalid with the toolkit's text for KDF parameters out of
// range; InvalidPassphrase "package integrity check failed — wrong passphrase or tampered
// file"; converted errors of the material record inside.
[[nodiscard]] std::optional<std::expected<crypto::material::KeyMaterial, contracts::TarnwellError>> open(
    std::span<const std::uint8_t> input, std::optional<std::string_view> passphrase);

}  // namespace tarnwell::core::package
