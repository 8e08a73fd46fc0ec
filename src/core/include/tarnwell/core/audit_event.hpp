// What an audit event says: its type from a closed list, and its details, written as
// compact JSON with members sorted by name whatever order they were added in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwell::core {

// Stored by name in audit_events.event_type: never rename or reorder. Some names belong
// to features this build does not have; they stay reserved.
enum class AuditEventType : std::uint8_t {
  VaultCreated,
  VaultUnlocked,
  VaultUnlockFailed,
  VaultLocked,
  PassphraseChanged,
  KeyGenerated,
  KeyImported,
  PublicKeyExported,
  PrivateKeyExported,
  PrivateExportDenied,
  Signed,
  SignDenied,
  Decrypted,
  DecryptDenied,
  KeyAgreementPerformed,
  EnvelopeEncrypted,
  ApplicationRegistered,
  CapabilityGranted,
  CapabilityDenied,
  CapabilityRevoked,
  DevicePaired,
  DeviceRevoked,
  KeyRotated,
  KeyRevoked,
  KeyDestroyed,
  KeyDestructionRefused,
  BackupCreated,
  BackupRestored,
  RecoveryPerformed,
  HardwareKeyRegistered,
  HardwareKeyRemoved,
  AuditCheckpointCreated,
  AuditVerified,
};
inline constexpr std::size_t k_audit_event_type_count = 33;

// The stored name ("vault_created").
[[nodiscard]] std::string_view to_wire(AuditEventType type);

// The members of one event's details. Adding a name twice keeps the last value.
class EventDetails final {
 public:
  EventDetails& add(std::string name, std::string_view text);
  EventDetails& add(std::string name, const char* text) { return add(std::move(name), std::string_view(text)); }
  EventDetails& add(std::string name, std::int64_t number);
  EventDetails& add(std::string name, bool flag);
  // Compact JSON, members in ascending byte order of their names; "{}" when empty. Text
  // that is not UTF-8 is stored with replacement characters rather than refused.
  [[nodiscard]] std::string to_json() const;

 private:
  std::map<std::string, std::variant<std::string, std::int64_t, bool>, std::less<>> m_members;
};

}  // namespace tarnwell::core
