/*
 * Decides which vault state changes are legal, names states and domains on the wire, and formats
 * prefixed hex ids. check_transition asks allowed for the verdict and turns a refusal into an
 * error that names both states through to_wire. The name tables are indexed by the enum's numeric
 * value, so their order must match the enum declarations.
 */
#include "tarnwell/contracts/vault_state.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace tarnwell::contracts {
namespace {

constexpr std::array<std::string_view, 11> k_state_names{
    "Uninitialised", "Creating", "Locked", "Unlocking", "Unlocked", "Reauthenticating",
    "Rotating",      "Recovering", "Migrating", "Locking", "Error",
};

// Must stay in step with k_domain_names: parse_domain finds an index there and reads the member
// here.
constexpr std::array<Domain, k_domain_count> k_domains{
    Domain::PrivateKeys, Domain::KeyMetadata, Domain::DeviceRegistry, Domain::ApplicationRegistry,
    Domain::AuditDetails, Domain::Backup, Domain::Recovery, Domain::Sync,
    Domain::Organisation, Domain::SearchIndex,
};

constexpr std::array<std::string_view, k_domain_count> k_domain_names{
    "private_keys", "key_metadata", "device_registry", "application_registry", "audit_details",
    "backup",       "recovery",     "sync",            "organisation",         "search_index",
};

// Keyed by the target state, with the permitted sources listed per target. Locked to Unlocked is
// refused because Locked is not among the sources of Unlocked; the way there leads through
// Unlocking.
bool allowed(VaultState from, VaultState to) {
  using enum VaultState;
  auto from_any_of = [from](std::initializer_list<VaultState> states) {
    for (const VaultState s : states) {
      if (s == from) {
        return true;
      }
    }
    return false;
  };
  switch (to) {
    case Creating: return from_any_of({Uninitialised});
    case Unlocking: return from_any_of({Locked});
    case Unlocked: return from_any_of({Creating, Unlocking, Reauthenticating, Rotating, Recovering});
    case Locking: return from_any_of({Unlocked});
    case Locked: return from_any_of({Unlocking, Reauthenticating, Recovering, Migrating, Locking, Error});
    // Every state may fail, Error itself included.
    case Error: return true;
    // Spelled out instead of using a default label, so that a compiler's switch warning can point
    // at a newly added state.
    case Uninitialised:
    case Reauthenticating:
    case Rotating:
    case Recovering:
    case Migrating: return false;
  }
  return false;
}

}  // namespace

std::string_view to_wire(VaultState state) { return k_state_names[static_cast<std::size_t>(state)]; }

std::expected<void, TarnwellError> check_transition(VaultState from, VaultState to) {
  if (allowed(from, to)) {
    return {};
  }
  return std::unexpected(TarnwellError::make(
      ErrorCode::InvalidStateTransition,
      fmt::format("illegal vault state transition {} -> {}", to_wire(from), to_wire(to))));
}

std::span<const Domain, k_domain_count> all_domains() { return k_domains; }

std::string_view to_wire(Domain domain) { return k_domain_names[static_cast<std::size_t>(domain)]; }

std::optional<Domain> parse_domain(std::string_view name) {
  for (std::size_t i = 0; i < k_domain_names.size(); ++i) {
    if (k_domain_names[i] == name) {
      return k_domains[i];
    }
  }
  return std::nullopt;
}

// Yields the prefix, an underscore and 32 lower-case hex digits, high nibble first: byte 0x0a
// becomes "0a", so leading zeros are kept and the length depends on the prefix alone.
std::string format_id(std::string_view prefix, std::span<const std::uint8_t, 16> bytes) {
  static constexpr std::string_view k_digits = "0123456789abcdef";
  std::string id;
  id.reserve(prefix.size() + 1 + 32);
  id.append(prefix);
  id.push_back('_');
  for (const std::uint8_t b : bytes) {
    id.push_back(k_digits[b >> 4]);
    id.push_back(k_digits[b & 0x0f]);
  }
  return id;
}

}  // namespace tarnwell::contracts
