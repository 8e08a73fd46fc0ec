// The one error value that leaves the vault core: a code from a closed list, a message
// naming the concrete problem, and the code's fixed hint, severity and retryable flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell::contracts {

// Stored and shown by position and name: never renumber, reorder or rename a member.
enum class ErrorCode : std::uint8_t {
  VaultUninitialised,
  VaultAlreadyInitialised,
  VaultLocked,
  InvalidStateTransition,
  InvalidPassphrase,
  WeakPassphrase,
  KeyNotFound,
  KeyRevoked,
  KeyExpired,
  KeyDestroyed,
  KeyNotYetActive,
  KeyRetired,
  PurposeMismatch,
  ContextNotPermitted,
  AlgorithmUnsupported,
  AlgorithmPurposeMismatch,
  ExportForbidden,
  DuplicatePrivateKey,
  ImportInvalid,
  ImportTooLarge,
  PayloadTooLarge,
  ApplicationUnauthorised,
  CapabilityDenied,
  UserConfirmationRequired,
  HardwareUnavailable,
  HardwarePinInvalid,
  DeviceRevoked,
  PairingExpired,
  SignatureInvalid,
  EnvelopeInvalid,
  RecipientNotFound,
  BackupIntegrityFailed,
  RecoveryFailed,
  RotationIncomplete,
  DestructionRefused,
  AuditChainBroken,
  OperationCancelled,
  StorageFailure,
  CryptoFailure,
  Internal,
};
inline constexpr std::size_t k_error_code_count = 40;

// Increasing gravity; stored in one byte.
enum class Severity : std::uint8_t { Info, Warning, Critical };

// The stable name of the code, exactly as shown to users and scripts ("KeyNotFound").
[[nodiscard]] std::string_view code_name(ErrorCode code);
// The whole-sentence advice shown under every error of this code.
[[nodiscard]] std::string_view hint(ErrorCode code);
[[nodiscard]] Severity severity(ErrorCode code);
// True only where repeating the same operation later can succeed.
[[nodiscard]] bool retryable(ErrorCode code);

class TarnwellError final {
 public:
  // An error with its own message; hint, severity and retryability come from `code`.
  [[nodiscard]] static TarnwellError make(ErrorCode code, std::string message);
  // An error where the code says it all: the message is the code's hint.
  [[nodiscard]] static TarnwellError of(ErrorCode code);

  [[nodiscard]] ErrorCode code() const { return m_code; }
  [[nodiscard]] const std::string& message() const { return m_message; }
  [[nodiscard]] std::string_view hint() const { return contracts::hint(m_code); }
  [[nodiscard]] Severity severity() const { return contracts::severity(m_code); }
  [[nodiscard]] bool retryable() const { return contracts::retryable(m_code); }

  friend bool operator==(const TarnwellError&, const TarnwellError&) = default;

 private:
  TarnwellError(ErrorCode code, std::string message) : m_code(code), m_message(std::move(message)) {}
  ErrorCode m_code;
  std::string m_message;
};

}  // namespace tarnwell::contracts
