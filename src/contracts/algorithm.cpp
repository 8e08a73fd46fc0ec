/*
 * Translates algorithms and key types to their wire names and back, and ties each algorithm to one
 * key type. Two compile-time tables are the single source: the member lists, name lookups and
 * parsers all read them through the shared wire helpers, so a new enum member needs a row here.
 */
#include "tarnwell/contracts/algorithm.hpp"

#include <array>

#include "wire_table.hpp"

namespace tarnwell::contracts {
namespace {

struct AlgorithmRow {
  Algorithm member;
  std::string_view name;
  KeyType key_type;
};

// One name serves both directions, to_wire and parse_algorithm, so changing it also stops the old
// spelling from being parsed.
constexpr std::array<AlgorithmRow, k_algorithm_count> k_algorithm_table{{
    {Algorithm::Ed25519, "ed25519", KeyType::Signing},
    {Algorithm::EcdsaP256, "ecdsa_p256", KeyType::Signing},
    {Algorithm::X25519, "x25519", KeyType::Agreement},
    {Algorithm::EcdhP256, "ecdh_p256", KeyType::Agreement},
}};
static_assert(wire::in_stored_order(k_algorithm_table));
constexpr auto k_algorithms = wire::members(k_algorithm_table);

struct KeyTypeRow {
  KeyType member;
  std::string_view name;
};

constexpr std::array<KeyTypeRow, k_key_type_count> k_key_type_table{{
    {KeyType::Signing, "signing"},
    {KeyType::Agreement, "agreement"},
}};
static_assert(wire::in_stored_order(k_key_type_table));
constexpr auto k_key_types = wire::members(k_key_type_table);

}  // namespace

// The span views a constant with static storage, so callers may keep it for the whole run.
std::span<const Algorithm, k_algorithm_count> all_algorithms() { return k_algorithms; }
std::string_view to_wire(Algorithm algorithm) { return wire::row_of(k_algorithm_table, algorithm).name; }
std::optional<Algorithm> parse_algorithm(std::string_view name) { return wire::parse(k_algorithm_table, name); }
KeyType key_type_of(Algorithm algorithm) { return wire::row_of(k_algorithm_table, algorithm).key_type; }

std::span<const KeyType, k_key_type_count> all_key_types() { return k_key_types; }
std::string_view to_wire(KeyType type) { return wire::row_of(k_key_type_table, type).name; }
std::optional<KeyType> parse_key_type(std::string_view name) { return wire::parse(k_key_type_table, name); }

}  // namespace tarnwell::contracts
