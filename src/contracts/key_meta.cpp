/*
 * Holds one constant table per enumeration, and answers the questions about key status, origin,
 * export policy and revocation reason from its rows. A row joins a member to its wire name and,
 * where there is one, to the rule that hangs on it, so naming, parsing and gating share one
 * source. The check functions turn a row's rule into an error value for the caller. A new member
 * needs its enumerator, its count and its row changed together.
 */
#include "tarnwell/contracts/key_meta.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "wire_table.hpp"

namespace tarnwell::contracts {
namespace {

// gate_error drives both private_material_usable and check_status_gate, so the two agree for every
// listed status.
struct StatusRow {
  KeyStatus member;
  std::string_view name;
  std::optional<ErrorCode> gate_error;  // none: private material is usable
};

// Several statuses may share a code: pending and rotating both give KeyNotYetActive, revoked and
// compromised both give KeyRevoked.
constexpr std::array<StatusRow, k_key_status_count> k_status_table{{
    {KeyStatus::Pending, "pending", ErrorCode::KeyNotYetActive},
    {KeyStatus::Active, "active", std::nullopt},
    {KeyStatus::Expiring, "expiring", std::nullopt},
    {KeyStatus::Expired, "expired", ErrorCode::KeyExpired},
    {KeyStatus::Rotating, "rotating", ErrorCode::KeyNotYetActive},
    {KeyStatus::Retired, "retired", ErrorCode::KeyRetired},
    {KeyStatus::Revoked, "revoked", ErrorCode::KeyRevoked},
    {KeyStatus::Compromised, "compromised", ErrorCode::KeyRevoked},
    {KeyStatus::Destroyed, "destroyed", ErrorCode::KeyDestroyed},
}};
// std::array accepts fewer rows than its size and fills the rest with zero values, here Pending
// with an empty name, so the type alone does not prove the table complete. The build stops unless
// wire::in_stored_order accepts it.
static_assert(wire::in_stored_order(k_status_table));
// Constant data with static storage, so the span handed out by all_key_statuses stays valid for
// the whole run.
constexpr auto k_statuses = wire::members(k_status_table);

struct OriginRow {
  KeyOrigin member;
  std::string_view name;
};

constexpr std::array<OriginRow, k_key_origin_count> k_origin_table{{
    {KeyOrigin::GeneratedLocally, "generated_locally"},
    {KeyOrigin::Imported, "imported"},
    {KeyOrigin::HardwareGenerated, "hardware_generated"},
    {KeyOrigin::PlatformGenerated, "platform_generated"},
    {KeyOrigin::OrganisationProvisioned, "organisation_provisioned"},
    {KeyOrigin::RecoveryRestored, "recovery_restored"},
    {KeyOrigin::Derived, "derived"},
    {KeyOrigin::Migrated, "migrated"},
}};
static_assert(wire::in_stored_order(k_origin_table));
constexpr auto k_origins = wire::members(k_origin_table);

struct ExportRow {
  ExportPolicy member;
  std::string_view name;
  bool encrypted_export_allowed;
};

// The flag speaks of encrypted export only, which is why the plaintext policy is true here as
// well.
constexpr std::array<ExportRow, k_export_policy_count> k_export_table{{
    {ExportPolicy::NonExportable, "non_exportable", false},
    {ExportPolicy::EncryptedOnly, "encrypted_only", true},
    {ExportPolicy::PlaintextAfterHighRiskConfirmation, "plaintext_after_high_risk_confirmation", true},
    {ExportPolicy::HardwareBound, "hardware_bound", false},
    {ExportPolicy::OrganisationRestricted, "organisation_restricted", false},
    {ExportPolicy::RecoveryOnly, "recovery_only", false},
}};
static_assert(wire::in_stored_order(k_export_table));
constexpr auto k_export_policies = wire::members(k_export_table);

struct ReasonRow {
  RevocationReason member;
  std::string_view name;
  KeyStatus resulting_status;
};

// The reason and the resulting status are separate things even where the names match: the reason
// expired leaves a key Revoked, not Expired, so the status gate then answers KeyRevoked. Likewise
// application_compromise gives Revoked, and only the reason compromised gives Compromised.
constexpr std::array<ReasonRow, k_revocation_reason_count> k_reason_table{{
    {RevocationReason::Compromised, "compromised", KeyStatus::Compromised},
    {RevocationReason::LostDevice, "lost_device", KeyStatus::Revoked},
    {RevocationReason::Superseded, "superseded", KeyStatus::Revoked},
    {RevocationReason::UserRequest, "user_request", KeyStatus::Revoked},
    {RevocationReason::PolicyViolation, "policy_violation", KeyStatus::Revoked},
    {RevocationReason::Expired, "expired", KeyStatus::Revoked},
    {RevocationReason::IncorrectIdentity, "incorrect_identity", KeyStatus::Revoked},
    {RevocationReason::ApplicationCompromise, "application_compromise", KeyStatus::Revoked},
}};
static_assert(wire::in_stored_order(k_reason_table));
constexpr auto k_reasons = wire::members(k_reason_table);

}  // namespace

std::span<const KeyStatus, k_key_status_count> all_key_statuses() { return k_statuses; }
std::string_view to_wire(KeyStatus status) { return wire::row_of(k_status_table, status).name; }
std::optional<KeyStatus> parse_key_status(std::string_view name) { return wire::parse(k_status_table, name); }

// Has no range check of its own, unlike check_status_gate, so the status must be a member of the
// enumeration.
bool private_material_usable(KeyStatus status) { return !wire::row_of(k_status_table, status).gate_error.has_value(); }

std::expected<void, TarnwellError> check_status_gate(KeyStatus status) {
  // Checked here rather than left to the table lookup: a damaged stored value must become
  // an error the user sees, not a stop of the process.
  if (static_cast<std::size_t>(status) >= k_status_table.size()) {
    // The rows cover the values 0 to 8, so a stored byte of 9 or more ends here.
    return std::unexpected(TarnwellError::of(ErrorCode::Internal));
  }
  // Tests whether a code is present, not its value, so even the code at position 0 would count as
  // a refusal.
  if (const std::optional<ErrorCode> code = wire::row_of(k_status_table, status).gate_error) {
    return std::unexpected(TarnwellError::of(*code));
  }
  return {};
}

std::span<const KeyOrigin, k_key_origin_count> all_key_origins() { return k_origins; }
std::string_view to_wire(KeyOrigin origin) { return wire::row_of(k_origin_table, origin).name; }
std::optional<KeyOrigin> parse_key_origin(std::string_view name) { return wire::parse(k_origin_table, name); }

std::span<const ExportPolicy, k_export_policy_count> all_export_policies() { return k_export_policies; }
std::string_view to_wire(ExportPolicy policy) { return wire::row_of(k_export_table, policy).name; }
std::optional<ExportPolicy> parse_export_policy(std::string_view name) { return wire::parse(k_export_table, name); }

bool allows_encrypted_private_export(ExportPolicy policy) {
  return wire::row_of(k_export_table, policy).encrypted_export_allowed;
}

// Shares its decision with allows_encrypted_private_export, so the yes/no answer and the error
// cannot disagree. For hardware_bound the message reads "export policy 'hardware_bound' forbids
// private export".
std::expected<void, TarnwellError> check_private_export(ExportPolicy policy) {
  if (allows_encrypted_private_export(policy)) {
    return {};
  }
  return std::unexpected(TarnwellError::make(ErrorCode::ExportForbidden,
                                             fmt::format("export policy '{}' forbids private export", to_wire(policy))));
}

std::span<const RevocationReason, k_revocation_reason_count> all_revocation_reasons() { return k_reasons; }
std::string_view to_wire(RevocationReason reason) { return wire::row_of(k_reason_table, reason).name; }
std::optional<RevocationReason> parse_revocation_reason(std::string_view name) {
  return wire::parse(k_reason_table, name);
}

std::expected<RevocationReason, TarnwellError> require_revocation_reason(std::string_view name) {
  if (const std::optional<RevocationReason> reason = parse_revocation_reason(name)) {
    return *reason;
  }
  // Built from the table on each failure, so a reason added there appears in the message without a
  // change here.
  std::string allowed;
  for (const ReasonRow& row : k_reason_table) {
    // Empty only before the first name, which puts the separator between names and none at either
    // end.
    if (!allowed.empty()) {
      allowed += ", ";
    }
    allowed += row.name;
  }
  // `name` is passed as an argument and not as part of the format string, so braces in it are
  // printed as they stand.
  return std::unexpected(TarnwellError::make(
      ErrorCode::Internal, fmt::format("unknown revocation reason '{}' (allowed: {})", name, allowed)));
}

// For example, lost_device gives Revoked; the caller has to store the returned status, as nothing
// is changed here.
KeyStatus status_after_revocation(RevocationReason reason) {
  return wire::row_of(k_reason_table, reason).resulting_status;
}

}  // namespace tarnwell::contracts
