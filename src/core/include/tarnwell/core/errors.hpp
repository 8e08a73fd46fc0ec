// The core is the one layer that knows every lower error type; these are the only ways a
// lower error becomes the shared TarnwellError.
#pragma once

#include "tarnwell/audit/audit_error.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/crypto/crypto_error.hpp"
#include "tarnwell/storage/storage_error.hpp"

namespace tarnwell::core {

// Constraint → DuplicatePrivateKey (its sentence); NotFound → KeyNotFound "not found: …";
// Sqlite and Migration → StorageFailure "storage: <display text>".
[[nodiscard]] contracts::TarnwellError from_storage(const storage::StorageError& error);

// A store that could not be opened at all: StorageFailure with the store's display text
// alone, as the front end reports a vault file it cannot open.
[[nodiscard]] contracts::TarnwellError from_store_open(const storage::StorageError& error);

// Every toolkit kind to its code and message; a bad signature is SignatureInvalid with the
// code's own sentence, an unsupported form is AlgorithmUnsupported with its text.
[[nodiscard]] contracts::TarnwellError from_crypto(const crypto::CryptoError& error);

// Every audit kind is AuditChainBroken with the audit error's display text.
[[nodiscard]] contracts::TarnwellError from_audit(const audit::AuditError& error);

}  // namespace tarnwell::core
