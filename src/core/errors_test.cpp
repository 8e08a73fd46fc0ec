/*
 * Pins the code and the exact message that each translation gives, since both reach callers.
 * Errors are built through the lower layers' own factories, so the expected strings also cover the
 * text those layers produce. The crypto and audit tests walk a table of cases, and the storage
 * test spells out each kind because its checks differ.
 */
#include "tarnwell/core/errors.hpp"

#include <gtest/gtest.h>

namespace tarnwell::core {
namespace {

using contracts::ErrorCode;
using crypto::CryptoError;
using storage::StorageError;

TEST(FromStorage, EachKindToItsCodeAndMessage) {
  const auto dup = from_storage(StorageError::constraint("a key with this fingerprint already exists in the vault"));
  EXPECT_EQ(dup.code(), ErrorCode::DuplicatePrivateKey);
  EXPECT_EQ(dup.message(), "a key with this fingerprint already exists in the vault");
  // The hint depends on the code rather than on the storage text, so it differs from the message
  // above.
  EXPECT_EQ(dup.hint(), "This private key already exists in the vault.");

  const auto missing = from_storage(StorageError::not_found("key record key_1"));
  EXPECT_EQ(missing.code(), ErrorCode::KeyNotFound);
  EXPECT_EQ(missing.message(), "not found: key record key_1");

  const auto db = from_storage(StorageError::sqlite("database is locked"));
  EXPECT_EQ(db.code(), ErrorCode::StorageFailure);
  EXPECT_EQ(db.message(), "storage: database error: database is locked");
  // Retryability is read off the translated error, so choosing another code for database failures
  // could change it.
  EXPECT_TRUE(db.retryable());

  // Built from a version number instead of text; display() puts the 1 into the message.
  const auto mig = from_storage(StorageError::migration(1));
  EXPECT_EQ(mig.code(), ErrorCode::StorageFailure);
  EXPECT_EQ(mig.message(), "storage: migration failed at version 1");
}

// A new kind needs a row here as well as a case in from_crypto; nothing ties the table to the
// enum.
TEST(FromCrypto, EveryKind) {
  const struct {
    CryptoError error;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {CryptoError::key_derivation(), ErrorCode::CryptoFailure, "key derivation failed"},
      {CryptoError::encryption(), ErrorCode::CryptoFailure, "encryption failed"},
      {CryptoError::integrity(), ErrorCode::CryptoFailure, "integrity check failed: wrong key or tampered data"},
      {CryptoError::invalid_format("bad nonce length"), ErrorCode::CryptoFailure, "invalid format: bad nonce length"},
      {CryptoError::invalid_parameter("salt too short"), ErrorCode::CryptoFailure, "invalid parameter: salt too short"},
      {CryptoError::bad_signature(), ErrorCode::SignatureInvalid, "The signature did not verify. Treat the data as untrusted."},
      {CryptoError::degenerate_key(), ErrorCode::CryptoFailure, "key agreement rejected a degenerate peer key"},
      {CryptoError::unsupported("ed448 is not supported"), ErrorCode::AlgorithmUnsupported, "ed448 is not supported"},
  };
  for (const auto& c : cases) {
    const auto e = from_crypto(c.error);
    // The message is streamed so that a failure names its row.
    EXPECT_EQ(e.code(), c.code) << c.message;
    EXPECT_EQ(e.message(), c.message);
  }
  // BadSignature is made with of(), which supplies no message of its own, so message and hint are
  // the same sentence.
  EXPECT_EQ(from_crypto(CryptoError::bad_signature()).hint(), "The signature did not verify. Treat the data as untrusted.");
}

// The three kinds share one code, which leaves the text as the means to tell them apart.
TEST(FromAudit, EveryKindIsAChainBreakWithItsText) {
  const struct {
    audit::AuditError error;
    const char* message;
  } cases[] = {
      {audit::AuditError::broken(4, "sequence not strictly increasing"),
       "audit chain broken at seq 4: sequence not strictly increasing"},
      {audit::AuditError::checkpoint("signature does not verify"), "checkpoint invalid: signature does not verify"},
      {audit::AuditError::empty_chain(), "empty chain cannot be verified against a checkpoint"},
  };
  for (const auto& c : cases) {
    const auto e = from_audit(c.error);
    EXPECT_EQ(e.code(), ErrorCode::AuditChainBroken);
    EXPECT_EQ(e.message(), c.message);
  }
}

}  // namespace
}  // namespace tarnwell::core
