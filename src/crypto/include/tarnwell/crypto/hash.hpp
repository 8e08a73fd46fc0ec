// SHA-256, hexadecimal text, key fingerprints, constant-time comparison and the clocks.
// None of these fail: a clock outside years 0000-9999 is a defect that stops the program.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell::crypto::hash {

// SHA-256 (FIPS 180-4) of `data`.
[[nodiscard]] std::array<std::uint8_t, 32> sha256_bytes(std::span<const std::uint8_t> data);

// Two lower-case hexadecimal digits per byte, no separators; empty input gives "".
[[nodiscard]] std::string hex(std::span<const std::uint8_t> data);

// The value of one hexadecimal digit of either case, or -1 for any other character.
[[nodiscard]] int hex_digit_value(char c);

// "sha256:" + hex(SHA-256("tarnwell-fp-v1" 0x00 algorithm 0x00 canonical_public_key)):
// always 71 characters. `algorithm` is the key algorithm's wire name.
[[nodiscard]] std::string fingerprint(std::string_view algorithm, std::span<const std::uint8_t> canonical_public_key);

// Display form: drops a leading "sha256:", keeps the first 16 characters and joins groups
// of four bytes with ":" (hhhh:hhhh:hhhh:hhhh for a real fingerprint). Never fails; a
// group that splits a multi-byte UTF-8 character becomes empty.
[[nodiscard]] std::string fingerprint_short(std::string_view fingerprint);

// True when `a` and `b` hold the same bytes. Different lengths return false at once;
// otherwise the time taken depends only on the length.
[[nodiscard]] bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Whole seconds since 1970-01-01T00:00:00Z on the system's UTC wall clock.
[[nodiscard]] std::int64_t now_unix();

// The current UTC instant as YYYY-MM-DDTHH:MM:SS[.fraction]Z (see rfc3339).
[[nodiscard]] std::string now_rfc3339();

// The instant `unix_seconds` + `nanoseconds` (0 to 999 999 999) as RFC 3339 text in UTC.
// The fraction appears only when `nanoseconds` is non-zero: nine digits with trailing
// zeros removed. A year outside 0000-9999 stops the program.
[[nodiscard]] std::string rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds);

}  // namespace tarnwell::crypto::hash
