// Making keys: the routine that stores every new key (generation, import, rotation and
// the vault's own identity key) and key generation on top of it.
#include "key_creation.hpp"

#include <fmt/format.h>

#include "associated_data.hpp"
#include "key_record.hpp"
#include "new_id.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/key_wrap.hpp"
#include "tarnwell/crypto/random.hpp"
#include "toolkit_names.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::Algorithm;
using contracts::Domain;
using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::PurposeClass;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

// 100 years of 365 days: the farthest expiry a new key may be given.
constexpr std::int64_t k_max_lifetime_seconds = 3'153'600'000;

// Settles the algorithm before any key material is made. An explicit request is returned unchanged
// once the purpose accepts it; no request means the purpose's default, and a purpose without a
// default is refused as unsupported.
std::expected<Algorithm, TarnwellError> choose_algorithm(KeyPurpose purpose, std::optional<Algorithm> requested) {
  if (!requested.has_value()) {
    if (const auto fallback = contracts::default_algorithm(purpose)) {
      return *fallback;
    }
    return std::unexpected(TarnwellError::make(
        ErrorCode::AlgorithmUnsupported,
        fmt::format("purpose {} has no generatable algorithm in this build (planned phase)", to_wire(purpose))));
  }
  if (!contracts::accepts_algorithm(purpose, *requested)) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::AlgorithmPurposeMismatch,
                            fmt::format("purpose {} does not permit {}", to_wire(purpose), to_wire(*requested))));
  }
  return *requested;
}

// Takes the current time as an argument, so both bounds are measured against the same instant. An
// expiry equal to now counts as past and is refused.
std::expected<void, TarnwellError> check_expiry(std::int64_t expires_at, std::int64_t now) {
  if (expires_at <= now) {
    return std::unexpected(TarnwellError::make(ErrorCode::CryptoFailure, "expiry must be in the future"));
  }
  // The difference is positive here because the first check has passed. The limit itself is
  // allowed: with now at 1'000, an expiry of 3'153'601'000 passes and 3'153'601'001 is refused.
  if (expires_at - now > k_max_lifetime_seconds) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::CryptoFailure, "expiry is unreasonably far in the future (max 100 years)"));
  }
  return {};
}

}  // namespace

// Builds the whole row in memory and touches the database only in the insert near the end, so any
// earlier failure leaves nothing of this key behind. It does not commit: the caller does, after
// adding its audit event to the same unit of work.
std::expected<rows::KeyRecordRow, TarnwellError> insert_new_key(UnitOfWork& work, const NewKey& key) {
  const UnlockedKeys& keys = work.keys();
  const std::string_view vault_id = work.vault_id();
  // The algorithm comes from the material itself, not from the caller's word, so this check holds
  // for every caller, including one that never went through choose_algorithm.
  const Algorithm algorithm = from_toolkit(key.material.algorithm());
  if (!contracts::accepts_algorithm(key.purpose, algorithm)) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::AlgorithmPurposeMismatch,
        fmt::format("purpose {} does not permit algorithm {}", to_wire(key.purpose), to_wire(algorithm))));
  }
  rows::KeyRecordRow row;
  // The id must exist before anything is sealed, because the associated data of each ciphertext
  // below includes it.
  row.id = new_id("key");
  row.vault_id = std::string(vault_id);
  TW_TRY_ASSIGN(row.public_key, map_error(key.material.public_key().to_canonical_bytes(), from_crypto));
  // Depends only on the algorithm name and the public key, so the same key stored twice gives the
  // same fingerprint whatever its label or id.
  row.fingerprint = crypto::hash::fingerprint(to_wire(algorithm), row.public_key);

  TW_TRY_ASSIGN(const auto private_keys, keys.domain(Domain::PrivateKeys));
  TW_TRY_ASSIGN(const auto key_metadata, keys.domain(Domain::KeyMetadata));
  {
    // Two layers: this one-off key seals the private material, and the PrivateKeys domain key
    // wraps the one-off key. The block ends the life of the plain key and the serialised material
    // as soon as both ciphertexts are in the row.
    const crypto::Key32 pkek = crypto::keys::random_key32();
    TW_TRY_ASSIGN(const crypto::SecretBytes record, map_error(key.material.to_bytes(), from_crypto));
    TW_TRY_ASSIGN(const crypto::aead::SealedBlob sealed,
                  map_error(crypto::aead::seal(pkek, aad::private_material(vault_id, row.id, key.purpose, algorithm),
                                               crypto::as_span(record)),
                            from_crypto));
    TW_TRY_ASSIGN(const crypto::keys::WrappedKey wrapped,
                  map_error(crypto::keys::wrap_key(private_keys.get(), pkek, aad::pkek(vault_id, row.id)), from_crypto));
    row.private_key_ct = crypto::aead::sealed_to_bytes(sealed);
    row.pkek_wrapped = crypto::keys::wrapped_to_bytes(wrapped);
  }
  // Label and description use the KeyMetadata domain key, each with associated data of its own, so
  // a ciphertext moved to another key's row does not open.
  TW_TRY_ASSIGN(row.label_ct, map_error(crypto::aead::seal_str(key_metadata.get(), aad::label(vault_id, row.id),
                                                               key.label),
                                        from_crypto));
  // An absent description leaves the column unset, while one that is present but empty is still
  // sealed.
  if (key.description.has_value()) {
    TW_TRY_ASSIGN(row.description_ct,
                  map_error(crypto::aead::seal_str(key_metadata.get(), aad::description(vault_id, row.id),
                                                   *key.description),
                            from_crypto));
  }
  row.key_type = std::string(to_wire(contracts::key_type_of(algorithm)));
  row.algorithm = std::string(to_wire(algorithm));
  row.purpose = std::string(to_wire(key.purpose));
  row.created_at = key.created_at;
  // Activation equals creation and the status is Active, so a new key has no waiting period.
  row.activated_at = key.created_at;
  row.expires_at = key.expires_at;
  row.status = std::string(to_wire(contracts::KeyStatus::Active));
  row.origin = std::string(to_wire(key.origin));
  row.export_policy = std::string(to_wire(key.export_policy));
  row.usage_policy = key.usage_policy.to_json();
  if (key.supersedes_key_id.has_value()) {
    row.supersedes_key_id = std::string(*key.supersedes_key_id);
  }
  row.version = 1;
  // The seal must come after every other field is filled in; a sealed field changed below this
  // line would no longer match it.
  const Seal seal = compute_record_mac(key_metadata.get(), row);
  row.record_mac = rows::Bytes(seal.begin(), seal.end());
  TW_TRY(map_error(rows::insert_key_record(work.connection(), row), from_storage));
  return row;
}

// Checks and key generation come first, then one unit of work stores the key together with its
// event.
std::expected<KeyView, TarnwellError> Vault::generate_key(const GenerateRequest& request) {
  // Only the gate matters here, so the returned key set is dropped; insert_new_key takes the keys
  // from the unit of work. Running it first means a locked vault is reported before any fault in
  // the request.
  TW_TRY(require_unlocked());
  TW_TRY_ASSIGN(const Algorithm algorithm, choose_algorithm(request.purpose, request.algorithm));
  if (request.expires_at.has_value()) {
    TW_TRY(check_expiry(*request.expires_at, crypto::hash::now_unix()));
  }
  TW_TRY_ASSIGN(const crypto::material::KeyMaterial material,
                map_error(crypto::material::KeyMaterial::generate(to_toolkit(algorithm)), from_crypto));
  // Agreement keys have no signing view and skip the self-test. A signing key that fails it is
  // dropped before a unit of work is opened.
  if (const auto signing = material.as_signing(); signing.has_value()) {
    TW_TRY(map_error(signing->get().self_test(), from_crypto));
  }
  const contracts::UsagePolicy usage_policy =
      request.usage_policy.value_or(contracts::UsagePolicy::default_for(request.purpose));
  const contracts::ExportPolicy export_policy = request.export_policy.value_or(contracts::ExportPolicy::NonExportable);

  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  // NewKey holds views and references, so the request, the material and the usage policy must
  // outlive this call.
  TW_TRY_ASSIGN(rows::KeyRecordRow row, insert_new_key(work, NewKey{.label = request.label,
                                                                    .description = request.description,
                                                                    .material = material,
                                                                    .purpose = request.purpose,
                                                                    .export_policy = export_policy,
                                                                    .usage_policy = usage_policy,
                                                                    .expires_at = request.expires_at,
                                                                    .origin = contracts::KeyOrigin::GeneratedLocally,
                                                                    .supersedes_key_id = std::nullopt,
                                                                    .created_at = crypto::hash::now_unix()}));
  // Shares the insert's unit of work, so a failed append returns before the commit and the key is
  // not kept without its event.
  TW_TRY(work.append(AuditEventType::KeyGenerated, EventDetails()
                                                       .add("key_id", row.id)
                                                       .add("purpose", row.purpose)
                                                       .add("algorithm", row.algorithm)
                                                       .add("fingerprint", row.fingerprint)
                                                       .add("export_policy", row.export_policy)));
  TW_TRY(finish(std::move(work)));
  // The row is moved only now, after the event has read its fields. The key is already committed,
  // so an error from here on does not undo it.
  TW_TRY_ASSIGN(KeyRecord record, KeyRecord::parse(std::move(row)));
  return key_view(std::move(record));
}

}  // namespace tarnwell::core
