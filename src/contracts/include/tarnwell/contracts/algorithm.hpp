// Key algorithms and key types. Each member has exactly one lower-case wire name, which is
// what key records store and what the command line accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnwell::contracts {

// Stored by name in key records and by value in one byte: never renumber, reorder or
// rename a member.
enum class Algorithm : std::uint8_t {
  Ed25519,    // "ed25519", RFC 8032
  EcdsaP256,  // "ecdsa_p256", ECDSA over NIST P-256 with SHA-256
  X25519,     // "x25519", RFC 7748
  EcdhP256,   // "ecdh_p256", ECDH over NIST P-256
};
inline constexpr std::size_t k_algorithm_count = 4;

// Stored by name in key_records.key_type: never renumber, reorder or rename a member.
enum class KeyType : std::uint8_t {
  Signing,    // "signing"
  Agreement,  // "agreement"
};
inline constexpr std::size_t k_key_type_count = 2;

[[nodiscard]] std::span<const Algorithm, k_algorithm_count> all_algorithms();
[[nodiscard]] std::string_view to_wire(Algorithm algorithm);
// The member named exactly `name` (case-sensitive, no trimming), or nothing.
[[nodiscard]] std::optional<Algorithm> parse_algorithm(std::string_view name);
// Signing for ed25519 and ecdsa_p256, agreement for x25519 and ecdh_p256.
[[nodiscard]] KeyType key_type_of(Algorithm algorithm);

[[nodiscard]] std::span<const KeyType, k_key_type_count> all_key_types();
[[nodiscard]] std::string_view to_wire(KeyType type);
[[nodiscard]] std::optional<KeyType> parse_key_type(std::string_view name);

}  // namespace tarnwell::contracts
