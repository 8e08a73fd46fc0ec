// Signing with a key of the vault behind its purpose, usage policy and status, and
// verification with a key of the vault or one that the caller brings.
#include <string>
#include <string_view>
#include <tuple>

#include "key_record.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "toolkit_names.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::KeyStatus;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

constexpr std::string_view k_reason_purpose = "purpose does not permit context";

// The trust warning for a key in `status`, given whatever the verdict.
std::optional<std::string_view> status_warning(KeyStatus status) {
  switch (status) {
    case KeyStatus::Expiring:
      return "key expires soon";
    case KeyStatus::Expired:
      return "key has expired";
    case KeyStatus::Retired:
      return "key was retired by rotation (historical signature)";
    case KeyStatus::Revoked:
    case KeyStatus::Compromised:
      return "key is revoked \u2014 a valid signature does not imply trust";
    case KeyStatus::Pending:
    case KeyStatus::Active:
    case KeyStatus::Rotating:
    case KeyStatus::Destroyed:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<SignatureBundle, TarnwellError> Vault::sign(const KeyRef& ref, contracts::SigningContext context,
                                                          const Payload& payload) {
  TW_INVARIANT(payload.context() == context, "payload framed for another signing context");
  TW_TRY(require_unlocked());
  if (contracts::reserved_for_vault(context)) {
    return std::unexpected(contracts::reserved_context_error(context));
  }
  TW_TRY_ASSIGN(const KeyRecord record, find_key(ref));
  const std::string key_id = record.id();

  // A refusal is on record before the caller hears of it; a failure to record it must not
  // turn the refusal into some other error.
  const auto deny = [&](TarnwellError error, std::string_view reason) -> std::unexpected<TarnwellError> {
    std::ignore = record_event(AuditEventType::SignDenied, EventDetails()
                                                               .add("context", contracts::to_wire(context))
                                                               .add("key_id", key_id)
                                                               .add("reason", reason));
    return std::unexpected(std::move(error));
  };
  if (!contracts::permits_context(record.purpose, context)) {
    return deny(TarnwellError::of(ErrorCode::PurposeMismatch), k_reason_purpose);
  }
  if (auto allowed = record.usage_policy.check_signing(context, payload.size()); !allowed.has_value()) {
    const ErrorCode code = allowed.error().code();
    return deny(TarnwellError::of(code), contracts::refusal_reason(code));
  }
  auto loaded = load_private_material(ref);
  if (!loaded.has_value()) {
    const std::string_view reason = contracts::code_name(loaded.error().code());
    return deny(std::move(loaded).error(), reason);
  }
  const PrivateKey key = *std::move(loaded);

  TW_TRY_ASSIGN(const auto signer, map_error(key.material.as_signing(), from_crypto));
  TW_TRY_ASSIGN(const crypto::sign::Signature signature, map_error(signer.get().sign(payload.framed()), from_crypto));

  // The use and its event stand or fall together: a use without its event would be a
  // signature the history cannot account for.
  const std::int64_t now = crypto::hash::now_unix();
  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  TW_TRY(map_error(rows::touch_key_last_used(work.connection(), key_id, now), from_storage));
  TW_TRY(work.append(AuditEventType::Signed, EventDetails()
                                                 .add("context", contracts::to_wire(context))
                                                 .add("key_id", key_id)
                                                 .add("payload_bytes", static_cast<std::int64_t>(payload.size()))));
  TW_TRY(finish(std::move(work)));
  return SignatureBundle{.v = 1,
                         .algorithm = record.algorithm,
                         .context = context,
                         .key_id = key_id,
                         .fingerprint = record.row.fingerprint,
                         .signature = std::vector<std::uint8_t>(signature.begin(), signature.end()),
                         .created_at = now};
}

std::expected<VerifyOutput, TarnwellError> Vault::verify(const std::optional<KeyRef>& ref,
                                                         std::optional<std::span<const std::uint8_t>> public_key_der,
                                                         contracts::SigningContext context, const Payload& payload,
                                                         std::span<const std::uint8_t> signature) {
  TW_INVARIANT(payload.context() == context, "payload framed for another signing context");
  if (!ref.has_value()) {
    if (!public_key_der.has_value()) {
      return std::unexpected(
          TarnwellError::make(ErrorCode::KeyNotFound, "verification needs a key reference or a public key"));
    }
    TW_TRY_ASSIGN(const crypto::sign::PublicSigningKey key,
                  map_error(crypto::sign::PublicSigningKey::from_spki_der(*public_key_der), from_crypto));
    return VerifyOutput{
        .valid = key.verify(payload.framed(), signature).has_value(),
        .warnings = {"key is not held in this vault \u2014 trust must be established elsewhere"},
        .key_in_vault = false,
    };
  }

  TW_TRY_ASSIGN(KeyRecord record, find_key(*ref));
  TW_TRY_ASSIGN(const KeyStatus status, refresh_status(record));
  if (status == KeyStatus::Destroyed) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyDestroyed));
  }
  TW_TRY_ASSIGN(const crypto::material::PublicKeyMaterial public_key,
                map_error(crypto::material::PublicKeyMaterial::from_canonical_bytes(to_toolkit(record.algorithm),
                                                                                     record.row.public_key),
                          from_crypto));
  const crypto::sign::PublicSigningKey* key = public_key.signing_key();
  if (key == nullptr) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::PurposeMismatch, "agreement keys do not verify signatures"));
  }
  VerifyOutput out{.valid = key->verify(payload.framed(), signature).has_value(), .warnings = {}, .key_in_vault = true};
  if (const auto warning = status_warning(status)) {
    out.warnings.emplace_back(*warning);
  }
  return out;
}

}  // namespace tarnwell::core
