/*
 * Names audit event types and turns an event's details into JSON text. Callers chain add calls to
 * fill m_members, and to_json then writes each value with its own JSON type. to_wire indexes the
 * name table by the enum's numeric value, so the two must share one order.
 */
#include "tarnwell/core/audit_event.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace tarnwell::core {
namespace {

constexpr std::array<std::string_view, k_audit_event_type_count> k_names{
    "vault_created",          "vault_unlocked",        "vault_unlock_failed",  "vault_locked",
    "passphrase_changed",     "key_generated",         "key_imported",         "public_key_exported",
    "private_key_exported",   "private_export_denied", "signed",               "sign_denied",
    "decrypted",              "decrypt_denied",        "key_agreement_performed", "envelope_encrypted",
    "application_registered", "capability_granted",    "capability_denied",    "capability_revoked",
    "device_paired",          "device_revoked",        "key_rotated",          "key_revoked",
    "key_destroyed",          "key_destruction_refused", "backup_created",     "backup_restored",
    "recovery_performed",     "hardware_key_registered", "hardware_key_removed", "audit_checkpoint_created",
    "audit_verified",
};
// Ties the count to the last enumerator, so a type appended after AuditVerified must take its
// place here. Name order is not checked by this.
static_assert(static_cast<std::size_t>(AuditEventType::AuditVerified) + 1 == k_names.size());

}  // namespace

std::string_view to_wire(AuditEventType type) { return k_names[static_cast<std::size_t>(type)]; }

// Adding a name twice keeps the later value, even when its type differs.
EventDetails& EventDetails::add(std::string name, std::string_view text) {
  m_members.insert_or_assign(std::move(name), std::string(text));
  return *this;
}

EventDetails& EventDetails::add(std::string name, std::int64_t number) {
  m_members.insert_or_assign(std::move(name), number);
  return *this;
}

EventDetails& EventDetails::add(std::string name, bool flag) {
  m_members.insert_or_assign(std::move(name), flag);
  return *this;
}

std::string EventDetails::to_json() const {
  // nlohmann's default object is a std::map, so members come out sorted by name.
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, value] : m_members) {
    // Visiting passes on the held type, so numbers and flags are not quoted:
    // {"checkpoints":1,"events":3}.
    std::visit([&doc, &name](const auto& v) { doc[name] = v; }, value);
  }
  // An indent of -1 gives compact, single-line text. With the replace handler, invalid UTF-8
  // becomes U+FFFD, where the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tarnwell::core
