/*
 * Holds the fixed facts about every error code, namely its name, severity, whether it may be
 * retried and a hint for the user, and builds TarnwellError values. The facts sit in one constexpr
 * table indexed directly by the numeric value of the code, and the public accessors each read one
 * column of it through info. That indexing works only while the rows follow the enum's order,
 * which a static_assert checks during compilation. An error is made either with a caller's own
 * message or with the hint from the table.
 */
#include "tarnwell/contracts/error.hpp"

#include <array>
#include <utility>

namespace tarnwell::contracts {
namespace {

// The views point at string literals, so the name and hint that the accessors hand out stay valid
// for the whole run.
struct CodeInfo {
  // Not needed to find a row, since its position does that; it is there so that
  // table_in_code_order can compare the two.
  ErrorCode code;
  std::string_view name;
  Severity severity;
  // Set apart from the wording of the hint: VaultLocked tells the user to unlock and then retry,
  // yet carries false, while StorageFailure carries true.
  bool retryable;
  // Also the complete message of an error built with TarnwellError::of, so a change of wording
  // here shows up in those messages too.
  std::string_view hint;
};

using enum ErrorCode;
// Short names that keep each table row compact; the unnamed namespace confines them to this source
// file.
constexpr Severity I = Severity::Info;
constexpr Severity W = Severity::Warning;
constexpr Severity C = Severity::Critical;

// A new code needs its row at the same position as in the enum. Putting it elsewhere shifts the
// rows after it and fails the order check below.
constexpr std::array<CodeInfo, k_error_code_count> k_codes{{
    {VaultUninitialised, "VaultUninitialised", I, false, "Create a vault first with `tarnwell init`."},
    {VaultAlreadyInitialised, "VaultAlreadyInitialised", W, false, "Open the existing vault instead of re-initialising."},
    {VaultLocked, "VaultLocked", I, false, "Unlock the vault, then retry."},
    {InvalidStateTransition, "InvalidStateTransition", C, false, "Report this sequence; the vault refused an illegal lifecycle jump."},
    {InvalidPassphrase, "InvalidPassphrase", I, false, "Check the passphrase and try again."},
    {WeakPassphrase, "WeakPassphrase", W, false, "Choose a longer, less guessable passphrase."},
    {KeyNotFound, "KeyNotFound", I, false, "Check the key id / fingerprint."},
    {KeyRevoked, "KeyRevoked", W, false, "This key is revoked and can no longer be used. Rotate to a replacement."},
    {KeyExpired, "KeyExpired", W, false, "This key has expired. Rotate it."},
    {KeyDestroyed, "KeyDestroyed", W, false, "This key's private material was destroyed and cannot be used."},
    {KeyNotYetActive, "KeyNotYetActive", I, false, "Activate the key before use."},
    {KeyRetired, "KeyRetired", W, false, "This key was retired by rotation. Use its replacement."},
    {PurposeMismatch, "PurposeMismatch", W, false, "Use a key whose purpose matches this operation."},
    {ContextNotPermitted, "ContextNotPermitted", W, false, "This key's policy does not allow signing this context."},
    {AlgorithmUnsupported, "AlgorithmUnsupported", W, false, "Choose a supported algorithm."},
    {AlgorithmPurposeMismatch, "AlgorithmPurposeMismatch", W, false, "Choose an algorithm compatible with the key purpose."},
    {ExportForbidden, "ExportForbidden", W, false, "This key's export policy forbids the requested export."},
    {DuplicatePrivateKey, "DuplicatePrivateKey", W, false, "This private key already exists in the vault."},
    {ImportInvalid, "ImportInvalid", W, false, "The file is not a supported/valid key format."},
    {ImportTooLarge, "ImportTooLarge", W, false, "The file exceeds the import size limit."},
    {PayloadTooLarge, "PayloadTooLarge", W, false, "Reduce the payload size or adjust the key's usage policy."},
    {ApplicationUnauthorised, "ApplicationUnauthorised", W, false, "Register and authenticate the application first."},
    {CapabilityDenied, "CapabilityDenied", W, false, "Request the capability from the user."},
    {UserConfirmationRequired, "UserConfirmationRequired", I, false, "The user must confirm this operation."},
    {HardwareUnavailable, "HardwareUnavailable", W, true, "Connect the hardware device and retry."},
    {HardwarePinInvalid, "HardwarePinInvalid", W, false, "Check the PIN. Beware of lockout counters."},
    {DeviceRevoked, "DeviceRevoked", W, false, "This device was revoked. Pair a new device."},
    {PairingExpired, "PairingExpired", I, false, "Start a fresh pairing session."},
    {SignatureInvalid, "SignatureInvalid", W, false, "The signature did not verify. Treat the data as untrusted."},
    {EnvelopeInvalid, "EnvelopeInvalid", W, false, "The envelope is malformed or was tampered with."},
    {RecipientNotFound, "RecipientNotFound", W, false, "This vault holds no key able to decrypt this envelope."},
    {BackupIntegrityFailed, "BackupIntegrityFailed", C, false, "The backup failed integrity checks. Do not trust it."},
    {RecoveryFailed, "RecoveryFailed", C, false, "Recovery could not be completed. Check the package and passphrase."},
    {RotationIncomplete, "RotationIncomplete", C, true, "Re-run rotation; lineage is preserved."},
    {DestructionRefused, "DestructionRefused", W, false, "Revoke or retire the key before destroying it."},
    {AuditChainBroken, "AuditChainBroken", C, false, "Audit history failed verification. Investigate before trusting this vault."},
    {OperationCancelled, "OperationCancelled", I, false, "No changes were made."},
    {StorageFailure, "StorageFailure", C, true, "Check disk state and retry."},
    {CryptoFailure, "CryptoFailure", C, false, "A cryptographic operation failed. Investigate before retrying."},
    {Internal, "Internal", C, false, "Report this as a bug."},
}};

// Compares each row's code with its index. VaultLocked has the value 2 and must be the third row;
// swapped with its neighbour above it would sit at index 1, and the result would be false. A row
// left out at the end is caught as well, because the array fills up with a zero code, which
// matches only index 0.
constexpr bool table_in_code_order() {
  for (std::size_t i = 0; i < k_codes.size(); ++i) {
    if (static_cast<std::size_t>(k_codes[i].code) != i) {
      return false;
    }
  }
  return true;
}
static_assert(table_in_code_order(), "error table rows must follow ErrorCode order");

// A plain array index with no search and no range check, so `code` must be one of the enum's named
// members.
const CodeInfo& info(ErrorCode code) { return k_codes[static_cast<std::size_t>(code)]; }

}  // namespace

std::string_view code_name(ErrorCode code) { return info(code).name; }
std::string_view hint(ErrorCode code) { return info(code).hint; }
Severity severity(ErrorCode code) { return info(code).severity; }
bool retryable(ErrorCode code) { return info(code).retryable; }

// The message is taken by value and moved on, so a caller that passes a temporary pays for no
// extra copy of the text.
TarnwellError TarnwellError::make(ErrorCode code, std::string message) {
  return TarnwellError(code, std::move(message));
}

// The hint is copied into a string the error owns. The qualifier selects the free function, since
// inside a member function a plain `hint` would find a class member of that name first.
TarnwellError TarnwellError::of(ErrorCode code) { return TarnwellError(code, std::string(contracts::hint(code))); }

}  // namespace tarnwell::contracts
