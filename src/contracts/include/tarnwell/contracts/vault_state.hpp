// The lifecycle states of a vault object with their one transition rule, the ten key
// domains the vault's secrets are divided into, and the form of every minted identifier.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/contracts/error.hpp"

namespace tarnwell::contracts {

// Stored in one byte by position: never renumber or reorder.
enum class VaultState : std::uint8_t {
  Uninitialised,
  Creating,
  Locked,
  Unlocking,
  Unlocked,
  Reauthenticating,
  Rotating,
  Recovering,
  Migrating,
  Locking,
  Error,
};

// The state's name as used in messages ("Unlocked").
[[nodiscard]] std::string_view to_wire(VaultState state);

// Ok when a vault in state `from` may move to `to`; otherwise InvalidStateTransition
// naming both states. Entering Error is always allowed.
[[nodiscard]] std::expected<void, TarnwellError> check_transition(VaultState from, VaultState to);

// Stored by name in domain_keys.domain and by position in one byte: never rename or
// reorder.
enum class Domain : std::uint8_t {
  PrivateKeys,
  KeyMetadata,
  DeviceRegistry,
  ApplicationRegistry,
  AuditDetails,
  Backup,
  Recovery,
  Sync,
  Organisation,
  SearchIndex,
};
inline constexpr std::size_t k_domain_count = 10;

// Every domain, in stored order.
[[nodiscard]] std::span<const Domain, k_domain_count> all_domains();
// The stored name ("audit_details").
[[nodiscard]] std::string_view to_wire(Domain domain);
// The domain whose stored name is exactly `name` (case-sensitive, no trimming).
[[nodiscard]] std::optional<Domain> parse_domain(std::string_view name);

// `prefix`, "_", then the 16 bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string format_id(std::string_view prefix, std::span<const std::uint8_t, 16> bytes);

}  // namespace tarnwell::contracts
