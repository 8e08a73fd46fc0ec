// A key's lifecycle status, origin and export policy, and the reasons a key can be revoked
// for. Each member has exactly one lower-case wire name; the status decides whether a
// key's private material may be used at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "tarnwell/contracts/error.hpp"

namespace tarnwell::contracts {

// Stored by name in key records and by value in one byte: never renumber, reorder or
// rename a member.
enum class KeyStatus : std::uint8_t {
  Pending,      // "pending"
  Active,       // "active"
  Expiring,     // "expiring": reported for an active key near its expiry, never stored
  Expired,      // "expired"
  Rotating,     // "rotating"
  Retired,      // "retired"
  Revoked,      // "revoked"
  Compromised,  // "compromised"
  Destroyed,    // "destroyed"
};
inline constexpr std::size_t k_key_status_count = 9;

// Stored by name in key records and by value in one byte: never renumber, reorder or
// rename a member.
enum class KeyOrigin : std::uint8_t {
  GeneratedLocally,         // "generated_locally"
  Imported,                 // "imported"
  HardwareGenerated,        // "hardware_generated"
  PlatformGenerated,        // "platform_generated"
  OrganisationProvisioned,  // "organisation_provisioned"
  RecoveryRestored,         // "recovery_restored"
  Derived,                  // "derived"
  Migrated,                 // "migrated"
};
inline constexpr std::size_t k_key_origin_count = 8;

// Stored by name in key records and by value in one byte: never renumber, reorder or
// rename a member.
enum class ExportPolicy : std::uint8_t {
  NonExportable,                       // "non_exportable"
  EncryptedOnly,                       // "encrypted_only"
  PlaintextAfterHighRiskConfirmation,  // "plaintext_after_high_risk_confirmation"
  HardwareBound,                       // "hardware_bound"
  OrganisationRestricted,              // "organisation_restricted"
  RecoveryOnly,                        // "recovery_only"
};
inline constexpr std::size_t k_export_policy_count = 6;

// Stored by name in revocation records and statements, and listed in this order in
// messages: never renumber, reorder or rename a member.
enum class RevocationReason : std::uint8_t {
  Compromised,            // "compromised"
  LostDevice,             // "lost_device"
  Superseded,             // "superseded"
  UserRequest,            // "user_request"
  PolicyViolation,        // "policy_violation"
  Expired,                // "expired"
  IncorrectIdentity,      // "incorrect_identity"
  ApplicationCompromise,  // "application_compromise"
};
inline constexpr std::size_t k_revocation_reason_count = 8;

[[nodiscard]] std::span<const KeyStatus, k_key_status_count> all_key_statuses();
[[nodiscard]] std::string_view to_wire(KeyStatus status);
// The member named exactly `name` (case-sensitive, no trimming), or nothing.
[[nodiscard]] std::optional<KeyStatus> parse_key_status(std::string_view name);
// Only active and expiring keys may use their private material.
[[nodiscard]] bool private_material_usable(KeyStatus status);
// The status gate in front of every use of private material: ok for active and expiring;
// otherwise an error made from its code alone (KeyNotYetActive for pending and rotating,
// KeyExpired, KeyRetired, KeyRevoked for revoked and compromised, KeyDestroyed), and
// Internal for a value outside the enumeration, which only damaged data can produce.
[[nodiscard]] std::expected<void, TarnwellError> check_status_gate(KeyStatus status);

[[nodiscard]] std::span<const KeyOrigin, k_key_origin_count> all_key_origins();
[[nodiscard]] std::string_view to_wire(KeyOrigin origin);
[[nodiscard]] std::optional<KeyOrigin> parse_key_origin(std::string_view name);

[[nodiscard]] std::span<const ExportPolicy, k_export_policy_count> all_export_policies();
[[nodiscard]] std::string_view to_wire(ExportPolicy policy);
[[nodiscard]] std::optional<ExportPolicy> parse_export_policy(std::string_view name);
// Whether an encrypted export of the private key is allowed: only encrypted_only and
// plaintext_after_high_risk_confirmation (which still exports encrypted in this build).
[[nodiscard]] bool allows_encrypted_private_export(ExportPolicy policy);
// Ok when allowed; otherwise ExportForbidden "export policy '<name>' forbids private export".
[[nodiscard]] std::expected<void, TarnwellError> check_private_export(ExportPolicy policy);

[[nodiscard]] std::span<const RevocationReason, k_revocation_reason_count> all_revocation_reasons();
[[nodiscard]] std::string_view to_wire(RevocationReason reason);
[[nodiscard]] std::optional<RevocationReason> parse_revocation_reason(std::string_view name);
// The reason for a revocation request: Internal "unknown revocation reason '<name>'
// (allowed: compromised, lost_device, …)" listing all eight names when `name` is unknown.
[[nodiscard]] std::expected<RevocationReason, TarnwellError> require_revocation_reason(std::string_view name);
// compromised for the reason compromised, revoked for every other reason.
[[nodiscard]] KeyStatus status_after_revocation(RevocationReason reason);

}  // namespace tarnwell::contracts
