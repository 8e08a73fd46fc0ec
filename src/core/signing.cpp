// Signing with a key of the vault behind its purpose, usage policy and status, and
// verification with a key of the vault or one that the caller brings.
#include <functional>
#include <optional>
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

// Written into the history as the event's reason, so its wording is part of what readers of old
// events see. The other gates take their text from the error code.
constexpr std::string_view k_reason_purpose = "purpose does not permit context";

// The trust warning for a key in `status`, given whatever the verdict.
std::optional<std::string_view> status_warning(KeyStatus status) {
  // Lists each status without a default, so a compiler that checks enum switches can point out a
  // new one. Destroyed gives no warning here because `verification_key` refuses such a key before
  // asking.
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

// A signing gate's refusal and the reason its "sign_denied" event gives.
struct Refusal {
  // `error` goes to the caller and `reason` to the history. The reason is only a view, and its
  // text must outlive this object: `record_signing` reads it after the loop has ended.
  TarnwellError error;
  std::string_view reason;
};

// The gates that look at the key's record alone: its purpose, then its usage policy for a
// payload of `size` bytes under `context`.
std::optional<Refusal> gate(const KeyRecord& record, contracts::SigningContext context, std::size_t size) {
  // Purpose comes first, so a key that fails both tests is reported as a purpose mismatch.
  if (!contracts::permits_context(record.purpose, context)) {
    return Refusal{TarnwellError::of(ErrorCode::PurposeMismatch), k_reason_purpose};
  }
  // The error is rebuilt from its code alone, so caller and event get the standard text for that
  // code. The key's status is not looked at here; it shows when `sign_batch` loads the private
  // key.
  if (auto allowed = record.usage_policy.check_signing(context, size); !allowed.has_value()) {
    const ErrorCode code = allowed.error().code();
    return Refusal{TarnwellError::of(code), contracts::refusal_reason(code)};
  }
  return std::nullopt;
}

}  // namespace

// Signs through a batch of one, so a single signature passes the same gates and leaves the same
// events as a batch.
std::expected<SignatureBundle, TarnwellError> Vault::sign(const KeyRef& ref, contracts::SigningContext context,
                                                          const Payload& payload) {
  // Filled by the keep callback. With a count of one, the batch either calls it or sets `stopped`,
  // so `made` holds a value once the `stopped` test below is passed.
  std::optional<SignatureBundle> made;
  TW_TRY_ASSIGN(SignBatchOutcome outcome,
                sign_batch(
                    ref, context, 1, [&payload](std::size_t) { return std::cref(payload); },
                    [&made](std::size_t, const SignatureBundle& bundle) -> std::expected<void, TarnwellError> {
                      made = bundle;
                      return {};
                    }));
  if (outcome.stopped.has_value()) {
    return std::unexpected(*std::move(outcome.stopped));
  }
  return *std::move(made);
}

// Failures come back in two ways. A locked vault, a reserved context, an unknown key or signatures
// that could not be recorded make the whole call an error. A failure at one item ends the loop and
// is returned in `stopped`, next to the count of signatures kept before it.
std::expected<SignBatchOutcome, TarnwellError> Vault::sign_batch(const KeyRef& ref, contracts::SigningContext context,
                                                                 std::size_t count, const BatchPayload& payload,
                                                                 const BatchKeeper& keep) {
  // Returns from here down to the key lookup leave no event, as `record_signing` is not reached
  // and needs a key record.
  TW_TRY(require_unlocked());
  if (contracts::reserved_for_vault(context)) {
    return std::unexpected(contracts::reserved_context_error(context));
  }
  TW_TRY_ASSIGN(const KeyRecord record, find_key(ref));

  SignBatchOutcome outcome;
  // One time stands for the whole batch and becomes the key's `last_used_at`; each bundle takes
  // its own `created_at`.
  SigningRecord log{.at = crypto::hash::now_unix(), .sizes = {}, .denied = std::nullopt};
  log.sizes.reserve(count);
  std::optional<PrivateKey> key;  // loaded once the first payload has passed the gates before it
  const auto sign_one = [&](const Payload& item) -> std::expected<SignatureBundle, TarnwellError> {
    // The bytes were framed when the payload was built, but the gates judge `context`. Were the
    // two to differ, the signature would cover a context that no gate had looked at.
    TW_INVARIANT(item.context() == context, "payload framed for another signing context");
    std::optional<Refusal> refusal = gate(record, context, item.size());
    // The private key is loaded only after an item has passed the gates, and later items reuse it.
    // A batch refused at its first gate never touches the private key.
    if (!refusal.has_value() && !key.has_value()) {
      auto loaded = load_private_material(ref);
      if (loaded.has_value()) {
        key.emplace(*std::move(loaded));
      } else {
        // The reason is read before the error is moved away on the next line.
        const std::string_view reason = contracts::code_name(loaded.error().code());
        refusal = Refusal{std::move(loaded).error(), reason};
      }
    }
    if (refusal.has_value()) {
      // Only gate and key-loading refusals set this. A crypto failure below, or a failing
      // callback, stops the batch without a denial event.
      log.denied = refusal->reason;
      return std::unexpected(std::move(refusal->error));
    }
    TW_TRY_ASSIGN(const auto signer, map_error(key->material.as_signing(), from_crypto));
    TW_TRY_ASSIGN(const crypto::sign::Signature signature, map_error(signer.get().sign(item.framed()), from_crypto));
    return SignatureBundle{.v = 1,
                           .algorithm = record.algorithm,
                           .context = context,
                           .key_id = record.id(),
                           .fingerprint = record.row.fingerprint,
                           .signature = std::vector<std::uint8_t>(signature.begin(), signature.end()),
                           .created_at = crypto::hash::now_unix()};
  };

  for (std::size_t index = 0; index < count; ++index) {
    // The lambda confines the early returns of the TW_TRY macros to this one item. Without it a
    // failure would leave `sign_batch` at once and skip the recording of signatures already handed
    // out.
    auto kept = [&]() -> std::expected<std::int64_t, TarnwellError> {
      TW_TRY_ASSIGN(const Payload& item, payload(index));
      TW_TRY_ASSIGN(const SignatureBundle bundle, sign_one(item));
      // The caller keeps the bundle before its size is logged, so a signature that could not be
      // kept gets no event.
      TW_TRY(keep(index, bundle));
      return static_cast<std::int64_t>(item.size());
    }();
    if (!kept.has_value()) {
      outcome.stopped = std::move(kept).error();
      break;
    }
    // The sizes and the count grow together. With a cap of 4 and payloads of 3, 3 and 6 bytes, the
    // log holds {3, 3}, the count is 2 and the third sets `stopped`.
    log.sizes.push_back(*kept);
    ++outcome.signed_count;
  }
  auto recorded = record_signing(record, context, log);
  // A lone refusal that could not be recorded stays the refusal.
  if (!recorded.has_value() && !log.sizes.empty()) {
    // With signatures in the log, a failure to record them outranks the outcome, even one that
    // carries a refusal.
    return std::unexpected(std::move(recorded).error());
  }
  return outcome;
}

std::expected<void, TarnwellError> Vault::record_signing(const KeyRecord& record, contracts::SigningContext context,
                                                         const SigningRecord& log) {
  // Every use and its event stand or fall together: a signature kept without its event would
  // be one the history cannot account for. A refusal is on record before the caller hears
  // of it, in the same unit as the signatures before it.
  if (log.sizes.empty() && !log.denied.has_value()) {
    // Reached when the count is zero, or when the first item failed for a reason that is no
    // denial. No unit of work is opened then.
    return {};
  }
  // Builds fresh details for each event, since every event adds its own last field.
  const auto details = [&] {
    return EventDetails().add("context", contracts::to_wire(context)).add("key_id", record.id());
  };
  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  // A refusal alone does not count as a use. The column lies outside the record's seal, so no
  // reseal is needed.
  if (!log.sizes.empty()) {
    TW_TRY(map_error(rows::touch_key_last_used(work.connection(), record.id(), log.at), from_storage));
  }
  for (const std::int64_t size : log.sizes) {
    TW_TRY(work.append(AuditEventType::Signed, details().add("payload_bytes", size)));
  }
  // Comes after the signatures, matching the order in which things happened, since a denial ends
  // the batch.
  if (log.denied.has_value()) {
    TW_TRY(work.append(AuditEventType::SignDenied, details().add("reason", *log.denied)));
  }
  // Reached only when every append has succeeded; an earlier return drops the unit of work
  // unfinished.
  return finish(std::move(work));
}

// Takes the context and the signature up front, before any payload, for callers that do not hold
// the payload as one framed block.
crypto::sign::StreamingVerifier VerificationKey::begin(contracts::SigningContext context,
                                                       std::span<const std::uint8_t> signature) const {
  return key.begin_verify(to_toolkit(context), signature);
}

std::expected<VerificationKey, TarnwellError> Vault::verification_key(
    const std::optional<KeyRef>& ref, std::optional<std::span<const std::uint8_t>> public_key_der) {
  // A reference wins if both are given; the caller's own key is used only without one.
  if (!ref.has_value()) {
    if (!public_key_der.has_value()) {
      return std::unexpected(
          TarnwellError::make(ErrorCode::KeyNotFound, "verification needs a key reference or a public key"));
    }
    // This path reads nothing from the vault, so it also works on a store that holds none.
    TW_TRY_ASSIGN(crypto::sign::PublicSigningKey key,
                  map_error(crypto::sign::PublicSigningKey::from_spki_der(*public_key_der), from_crypto));
    return VerificationKey{
        .key = std::move(key),
        .warnings = {"key is not held in this vault \u2014 trust must be established elsewhere"},
        .key_in_vault = false,
    };
  }

  TW_TRY_ASSIGN(KeyRecord record, find_key(*ref));
  // Warnings follow the status returned here, not the stored column, so an active key past its
  // expiry is already treated as expired. Nothing on this path requires an unlocked vault.
  TW_TRY_ASSIGN(const KeyStatus status, refresh_status(record));
  if (status == KeyStatus::Destroyed) {
    return std::unexpected(TarnwellError::of(ErrorCode::KeyDestroyed));
  }
  TW_TRY_ASSIGN(const crypto::material::PublicKeyMaterial public_key,
                map_error(crypto::material::PublicKeyMaterial::from_canonical_bytes(to_toolkit(record.algorithm),
                                                                                     record.row.public_key),
                          from_crypto));
  const crypto::sign::PublicSigningKey* key = public_key.signing_key();
  // Agreement keys have no signing form and give a null pointer.
  if (key == nullptr) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::PurposeMismatch, "agreement keys do not verify signatures"));
  }
  // The pointer leads into the local `public_key`, so the key is copied out before that goes away.
  VerificationKey out{.key = *key, .warnings = {}, .key_in_vault = true};
  if (const auto warning = status_warning(status)) {
    out.warnings.emplace_back(*warning);
  }
  return out;
}

std::expected<VerifyOutput, TarnwellError> Vault::verify(const std::optional<KeyRef>& ref,
                                                         std::optional<std::span<const std::uint8_t>> public_key_der,
                                                         contracts::SigningContext context, const Payload& payload,
                                                         std::span<const std::uint8_t> signature) {
  TW_INVARIANT(payload.context() == context, "payload framed for another signing context");
  TW_TRY_ASSIGN(VerificationKey key, verification_key(ref, public_key_der));
  // Whatever the toolkit rejects, be it a wrong signature, one of the wrong length or a payload
  // over the framing cap, becomes `valid = false`. Errors are left for the case where no usable
  // key was found.
  return VerifyOutput{.valid = key.key.verify(payload.framed(), signature).has_value(),
                      .warnings = std::move(key.warnings),
                      .key_in_vault = key.key_in_vault};
}

}  // namespace tarnwell::core
