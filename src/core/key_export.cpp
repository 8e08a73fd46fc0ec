// Keys leaving the vault: the public key as base64 or PEM, whatever the key's policies,
// and the private key only in an encrypted package behind the policy and strength gates.
#include <fmt/format.h>

#include <tuple>

#include "key_package.hpp"
#include "key_record.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/pem.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;

namespace {

// The lowest zxcvbn score an export passphrase may have: it alone guards the package.
constexpr int k_min_export_passphrase_score = 3;

}  // namespace

std::expected<std::string, TarnwellError> Vault::export_public(const KeyRef& ref, PublicKeyFormat format) {
  TW_TRY_ASSIGN(const KeyRecord record, find_key(ref));
  std::string text;
  std::string_view format_name;
  switch (format) {
    case PublicKeyFormat::Pem:
      if (record.algorithm == contracts::Algorithm::X25519) {
        return std::unexpected(TarnwellError::make(
            ErrorCode::AlgorithmUnsupported,
            "X25519 public keys have no SPKI form in this build \u2014 export raw (base64)"));
      }
      text = crypto::pem::encode("PUBLIC KEY", record.row.public_key);
      format_name = "pem";
      break;
    case PublicKeyFormat::Base64:
      text = crypto::base64::encode(record.row.public_key);
      format_name = "base64";
      break;
  }
  TW_TRY(record_event(AuditEventType::PublicKeyExported,
                      EventDetails().add("format", format_name).add("key_id", record.row.id)));
  return text;
}

std::expected<std::string, TarnwellError> Vault::export_private_encrypted(const KeyRef& ref,
                                                                          std::string_view passphrase) {
  TW_TRY(require_unlocked());
  TW_TRY_ASSIGN(const KeyRecord record, find_key(ref));
  if (auto allowed = contracts::check_private_export(record.export_policy); !allowed.has_value()) {
    // The refusal itself is the answer the caller needs; a failure to record it must not
    // replace it.
    std::ignore = record_event(AuditEventType::PrivateExportDenied,
                               EventDetails()
                                   .add("key_id", record.row.id)
                                   .add("policy", contracts::to_wire(record.export_policy)));
    return std::unexpected(std::move(allowed).error());
  }
  if (passphrase_score(passphrase) < k_min_export_passphrase_score) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::WeakPassphrase, "export passphrase is too guessable (zxcvbn score < 3)"));
  }
  TW_TRY_ASSIGN(const PrivateKey key, load_private_material(KeyRef::id(record.row.id)));
  TW_TRY_ASSIGN(std::string text, package::seal(key.material, key.record.purpose, key.record.row.fingerprint,
                                                passphrase, crypto::hash::now_unix()));
  TW_TRY(record_event(AuditEventType::PrivateKeyExported,
                      EventDetails().add("format", package::k_event_format).add("key_id", key.record.row.id)));
  return text;
}

}  // namespace tarnwell::core
