/*
 * Translates storage, crypto and audit errors into the single TarnwellError that core's callers
 * see. The functions keep no state and are passed to map_error as the translation for a failed
 * result. The code chosen here is what callers can branch on, while the message carries the lower
 * layer's detail.
 */
#include "tarnwell/core/errors.hpp"

#include <fmt/format.h>

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;

// Constraint and NotFound use the bare text(), database failures the fuller display():
// sqlite("database is locked") ends as "storage: database error: database is locked".
TarnwellError from_storage(const storage::StorageError& error) {
  using Kind = storage::StorageError::Kind;
  switch (error.kind()) {
    case Kind::Constraint: return TarnwellError::make(ErrorCode::DuplicatePrivateKey, error.text());
    case Kind::NotFound: return TarnwellError::make(ErrorCode::KeyNotFound, fmt::format("not found: {}", error.text()));
    case Kind::Sqlite:
    case Kind::Migration: return TarnwellError::make(ErrorCode::StorageFailure, fmt::format("storage: {}", error.display()));
  }
  // Reached for a kind with no case above; without a default label, compiler warnings can point
  // out a kind added later.
  return TarnwellError::of(ErrorCode::Internal);
}

// Ignores the kind, so a NotFound while opening is not reported as a missing key.
TarnwellError from_store_open(const storage::StorageError& error) {
  return TarnwellError::make(ErrorCode::StorageFailure, error.display());
}

TarnwellError from_crypto(const crypto::CryptoError& error) {
  using Kind = crypto::CryptoError::Kind;
  switch (error.kind()) {
    case Kind::KeyDerivation: return TarnwellError::make(ErrorCode::CryptoFailure, "key derivation failed");
    case Kind::Encryption: return TarnwellError::make(ErrorCode::CryptoFailure, "encryption failed");
    case Kind::Integrity:
      return TarnwellError::make(ErrorCode::CryptoFailure, "integrity check failed: wrong key or tampered data");
    case Kind::InvalidFormat:
      return TarnwellError::make(ErrorCode::CryptoFailure, fmt::format("invalid format: {}", error.detail()));
    case Kind::InvalidParameter:
      return TarnwellError::make(ErrorCode::CryptoFailure, fmt::format("invalid parameter: {}", error.detail()));
    case Kind::BadSignature: return TarnwellError::of(ErrorCode::SignatureInvalid);
    case Kind::DegenerateKey:
      return TarnwellError::make(ErrorCode::CryptoFailure, "key agreement rejected a degenerate peer key");
    case Kind::Unsupported: return TarnwellError::make(ErrorCode::AlgorithmUnsupported, error.detail());
  }
  return TarnwellError::of(ErrorCode::Internal);
}

TarnwellError from_audit(const audit::AuditError& error) {
  return TarnwellError::make(ErrorCode::AuditChainBroken, error.display());
}

}  // namespace tarnwell::core
