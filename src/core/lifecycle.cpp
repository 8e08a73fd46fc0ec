// Creating, unlocking and locking a vault: the key hierarchy from the passphrase down to
// the domain keys, laid down once and rebuilt at every unlock.
#include <fmt/format.h>

#include "tarnwell/contracts/invariant.hpp"
#include "associated_data.hpp"
#include "history_marks.hpp"
#include "key_creation.hpp"
#include "key_record.hpp"
#include "new_id.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/kdf.hpp"
#include "tarnwell/crypto/key_wrap.hpp"
#include "tarnwell/crypto/random.hpp"
#include "tarnwell/strength/zxcvbn.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::Domain;
using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::VaultState;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

// Stored in unlock_envelopes.kind: never rename.
constexpr std::string_view k_passphrase_envelope = "passphrase";
// A wrong passphrase costs one derivation per envelope tried; this bounds that cost.
constexpr std::size_t k_max_envelopes_tried = 8;
// The lowest zxcvbn score accepted without the override: 3 passes, 2 is refused.
constexpr int k_min_passphrase_score = 3;

// A view of the same bytes, not a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unexpected<TarnwellError> crypto_failure(std::string message) {
  return std::unexpected(TarnwellError::make(ErrorCode::CryptoFailure, std::move(message)));
}

// Everything that creation decides before it writes: ids, keys, the wrapped master key.
struct Blueprint {
  // The ids are fixed before anything is encrypted, because they go into the associated data of
  // the wrapped keys. A row stored under another id would not unwrap.
  std::string vault_id = new_id("vlt");
  std::string envelope_id = new_id("env");
  std::int64_t created_at = crypto::hash::now_unix();
  // Starts with the random master key alone; the domain keys are added by create before any of
  // this is written.
  UnlockedKeys keys{crypto::keys::random_key32()};
  std::vector<std::uint8_t> salt = crypto::keys::random_bytes(32);
};

// The vault row under its first seal, the passphrase envelope and the wrapped domain keys.
std::expected<void, TarnwellError> lay_down_hierarchy(storage::Connection conn, const Blueprint& plan,
                                                      const crypto::keys::WrappedKey& wrapped_master,
                                                      std::string_view kdf_json) {
  // The rows refer to plan.keys throughout, so each domain key must already be set or its lookup
  // ends the creation.
  const UnlockedKeys& keys = plan.keys;
  rows::VaultRow vault;
  vault.id = plan.vault_id;
  vault.format_version = 1;
  vault.created_at = plan.created_at;
  TW_TRY_ASSIGN(const auto audit_key, keys.domain(Domain::AuditDetails));
  // The vault row is sealed while it still names no identity key. That key cannot exist yet, since
  // its insertion needs the vault in place; lay_down seals the row again once it does.
  const Seal first_seal = compute_vault_mac(audit_key.get(), vault);
  vault.state_mac = rows::Bytes(first_seal.begin(), first_seal.end());
  TW_TRY(map_error(rows::insert_vault(conn, vault), from_storage));

  rows::EnvelopeRow envelope;
  envelope.id = plan.envelope_id;
  envelope.vault_id = plan.vault_id;
  envelope.kind = std::string(k_passphrase_envelope);
  envelope.salt = plan.salt;
  envelope.kdf_params = std::string(kdf_json);
  envelope.wrapped_vmk = crypto::keys::wrapped_to_bytes(wrapped_master);
  envelope.created_at = plan.created_at;
  envelope.updated_at = plan.created_at;
  envelope.status = "active";
  TW_TRY(map_error(rows::insert_envelope(conn, envelope), from_storage));

  // One row per domain, each at key version 1. At unlock a domain without a row is an error, so
  // this loop and that check must go by the same list of domains.
  for (const Domain domain : contracts::all_domains()) {
    TW_TRY_ASSIGN(const auto domain_key, keys.domain(domain));
    // The domain name is part of the associated data, so two wrapped keys exchanged between rows
    // both fail to open.
    TW_TRY_ASSIGN(const crypto::keys::WrappedKey wrapped,
                  map_error(crypto::keys::wrap_key(keys.master(), domain_key.get(),
                                                   aad::domain_key(plan.vault_id, domain)),
                            from_crypto));
    TW_TRY(map_error(rows::insert_domain_key(conn, plan.vault_id, to_wire(domain), 1,
                                             crypto::keys::wrapped_to_bytes(wrapped), plan.created_at),
                     from_storage));
  }
  return {};
}

// Everything a new vault holds: the key hierarchy, then its first events, the identity key
// named in the vault row, and the first checkpoint.
std::expected<void, TarnwellError> lay_down(UnitOfWork& work, const Blueprint& plan,
                                            const crypto::keys::WrappedKey& wrapped_master, std::string_view kdf_json,
                                            std::string_view kdf_description,
                                            const crypto::material::KeyMaterial& identity) {
  const storage::Connection conn = work.connection();
  // The hierarchy comes first because the event and the identity key that follow belong to this
  // vault and are protected with its domain keys.
  TW_TRY(lay_down_hierarchy(conn, plan, wrapped_master, kdf_json));
  TW_TRY_ASSIGN(const auto audit_key, plan.keys.domain(Domain::AuditDetails));
  TW_TRY(work.append(AuditEventType::VaultCreated,
                     EventDetails().add("format_version", std::int64_t{1}).add("kdf", kdf_description)));

  // The identity key takes the same insertion path as later keys, with its seal and encrypted
  // label, and it may not be exported.
  const contracts::UsagePolicy usage = contracts::UsagePolicy::default_for(contracts::KeyPurpose::IdentitySigning);
  TW_TRY_ASSIGN(const rows::KeyRecordRow record,
                insert_new_key(work, NewKey{.label = "Vault identity",
                                            .description = "Signs audit checkpoints, revocation records, and device "
                                                           "certificates for this vault.",
                                            .material = identity,
                                            .purpose = contracts::KeyPurpose::IdentitySigning,
                                            .export_policy = contracts::ExportPolicy::NonExportable,
                                            .usage_policy = usage,
                                            .expires_at = std::nullopt,
                                            .origin = contracts::KeyOrigin::GeneratedLocally,
                                            .supersedes_key_id = std::nullopt,
                                            .created_at = plan.created_at}));
  // Appending an event with keys present moves the vault row on and seals it again. The row built
  // in lay_down_hierarchy is out of date by now, so the next seal has to start from the one the
  // unit of work holds.
  TW_INVARIANT(work.resealed_vault().has_value(), "a keyed append left no resealed vault row");
  rows::VaultRow with_identity = *work.resealed_vault();
  // Set before the seal is computed, so the seal covers which key is the identity. Naming another
  // key in the file then breaks it.
  with_identity.identity_key_id = record.id;
  const Seal seal = compute_vault_mac(audit_key.get(), with_identity);
  TW_TRY(map_error(rows::set_vault_identity_key(conn, plan.vault_id, record.id, seal), from_storage));

  // Logged once the vault row names the key, making it the second event after the creation of the
  // vault.
  TW_TRY(work.append(AuditEventType::KeyGenerated, EventDetails()
                                                       .add("algorithm", record.algorithm)
                                                       .add("fingerprint", record.fingerprint)
                                                       .add("key_id", record.id)
                                                       .add("purpose", record.purpose)));
  // The signer is taken straight from the material in hand; nothing has to be decrypted from the
  // record just written.
  TW_TRY_ASSIGN(const auto signer, map_error(identity.as_signing(), from_crypto));
  // Comes last so that the first checkpoint follows both events.
  return work.checkpoint(signer.get(), record.id);
}

// Tries the active passphrase envelopes in stored order; the first that opens gives the
// vault master key. Every failure of one envelope moves on to the next.
std::expected<crypto::Key32, TarnwellError> open_envelopes(storage::Connection conn, std::string_view vault_id,
                                                           std::string_view passphrase) {
  TW_TRY_ASSIGN(const std::vector<rows::EnvelopeRow> envelopes,
                map_error(rows::active_envelopes(conn, vault_id, k_passphrase_envelope), from_storage));
  // Kept apart from a wrong passphrase: with no envelope to try, no passphrase could succeed.
  if (envelopes.empty()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::RecoveryFailed, "no active passphrase envelope exists for this vault"));
  }
  // With three envelopes all three are tried; with ten, the first eight.
  const std::size_t tried = std::min(envelopes.size(), k_max_envelopes_tried);
  for (std::size_t i = 0; i < tried; ++i) {
    const rows::EnvelopeRow& envelope = envelopes[i];
    const auto params = crypto::kdf::KdfParams::from_json(envelope.kdf_params);
    // Unreadable parameters spoil only this envelope, and skipping it here also saves the costly
    // derivation.
    if (!params.has_value()) {
      continue;
    }
    const auto passphrase_key = crypto::kdf::derive_key(bytes_of(passphrase), envelope.salt, *params);
    if (!passphrase_key.has_value()) {
      continue;
    }
    const auto wrapped = crypto::keys::wrapped_from_bytes(envelope.wrapped_vmk);
    if (!wrapped.has_value()) {
      continue;
    }
    // A wrong passphrase still derives a key, just not the right one; it is the authentication in
    // this step that tells. The associated data must match what create used: the vault id and this
    // envelope's id.
    auto master = crypto::keys::unwrap_key(*passphrase_key, *wrapped, aad::envelope(vault_id, envelope.id));
    if (master.has_value()) {
      return std::move(*master);
    }
  }
  // One answer for every way an envelope can fail, so damaged envelopes and a wrong passphrase
  // look the same to the caller.
  return std::unexpected(TarnwellError::of(ErrorCode::InvalidPassphrase));
}

// Unwraps the stored domain keys under the master key and insists on a full set. Unlike with
// envelopes, the first failure ends it: a correct master key has already been proved, so a domain
// key that does not open points to the data.
std::expected<UnlockedKeys, TarnwellError> open_domain_keys(storage::Connection conn, std::string_view vault_id,
                                                            crypto::Key32 master) {
  TW_TRY_ASSIGN(const std::vector<rows::DomainKeyRow> stored,
                map_error(rows::latest_domain_keys(conn, vault_id), from_storage));
  // The master key moves into the set first and is read back through it for each unwrapping.
  UnlockedKeys keys(std::move(master));
  for (const rows::DomainKeyRow& row : stored) {
    const auto domain = contracts::parse_domain(row.domain);
    // A name outside the known domains is refused instead of skipped, so an unexpected row cannot
    // go unnoticed.
    if (!domain.has_value()) {
      return crypto_failure(fmt::format("unknown domain '{}' in store", row.domain));
    }
    TW_TRY_ASSIGN(const crypto::keys::WrappedKey wrapped,
                  map_error(crypto::keys::wrapped_from_bytes(row.wrapped_key), from_crypto));
    auto key = crypto::keys::unwrap_key(keys.master(), wrapped, aad::domain_key(vault_id, *domain));
    if (!key.has_value()) {
      return crypto_failure(
          fmt::format("domain key '{}' failed integrity check \u2014 vault data may be tampered", row.domain));
    }
    keys.set_domain(*domain, std::move(*key));
  }
  // Deleted rows cause no error in the loop above, so the gaps are looked for afterwards.
  if (const auto missing = keys.first_missing()) {
    return crypto_failure(fmt::format("domain key '{}' missing from store", to_wire(*missing)));
  }
  return keys;
}

// The identity key signs every checkpoint and revocation: were its public half swapped in
// the file, anyone could re-sign a rewritten history, so its record must pass its seal
// before the vault is trusted with anything.
std::expected<void, TarnwellError> check_identity_record(storage::Connection conn, const UnlockedKeys& keys,
                                                         const rows::VaultRow& vault) {
  // Creation always names an identity key within the same unit of work, so its absence is reported
  // as an internal error.
  if (!vault.identity_key_id.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault has no identity key"));
  }
  TW_TRY_ASSIGN(const std::optional<rows::KeyRecordRow> record,
                map_error(rows::get_key_record(conn, vault.id, *vault.identity_key_id), from_storage));
  // The vault row passed its seal and names this key, so a missing record means that rows were
  // removed from the file, not that the vault never had one.
  if (!record.has_value()) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::AuditChainBroken,
        fmt::format("vault identity key record {} is missing — the database file was tampered with",
                    *vault.identity_key_id)));
  }
  return check_record_seal(keys, *record);
}

}  // namespace

int passphrase_score(std::string_view passphrase) { return strength::passphrase_score(passphrase); }

// Makes every decision and does all the costly derivation before the first write, then stores
// everything in one unit of work. The vault it returns is already unlocked, holding the keys it
// was made with.
std::expected<Vault, TarnwellError> Vault::create(storage::Store store, std::string_view passphrase,
                                                  const VaultOptions& options) {
  // Opening first shows whether the store already holds a vault; if so, its row is loaded and
  // creation stops before anything is touched.
  TW_TRY_ASSIGN(Vault vault, open(std::move(store)));
  if (vault.m_row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultAlreadyInitialised));
  }
  // Tested ahead of the score, so allow_weak_passphrase does not let an empty passphrase through.
  if (passphrase.empty()) {
    return std::unexpected(TarnwellError::make(ErrorCode::WeakPassphrase, "passphrase must not be empty"));
  }
  if (!options.allow_weak_passphrase && passphrase_score(passphrase) < k_min_passphrase_score) {
    return std::unexpected(TarnwellError::make(
        ErrorCode::WeakPassphrase,
        "passphrase is too guessable (zxcvbn score < 3); choose a longer one or pass an explicit override"));
  }
  // From here on an early return drops the local vault object, so no caller gets to see one left
  // in Creating.
  TW_TRY(contracts::check_transition(vault.m_state, VaultState::Creating));
  vault.m_state = VaultState::Creating;

  Blueprint plan;
  // Domain keys are drawn at random and not derived from the master key, which only wraps them.
  // They can be read back only from their stored rows.
  for (const Domain domain : contracts::all_domains()) {
    plan.keys.set_domain(domain, crypto::keys::random_key32());
  }
  // The salt and cost parameters used here are the ones stored in the envelope. Unlock reads both
  // from there, so a difference between them would shut the vault for good.
  TW_TRY_ASSIGN(const crypto::Key32 passphrase_key,
                map_error(crypto::kdf::derive_key(bytes_of(passphrase), plan.salt, options.kdf), from_crypto));
  // The passphrase protects the master key alone; everything else hangs from the master key.
  TW_TRY_ASSIGN(const crypto::keys::WrappedKey wrapped_master,
                map_error(crypto::keys::wrap_key(passphrase_key, plan.keys.master(),
                                                 aad::envelope(plan.vault_id, plan.envelope_id)),
                          from_crypto));
  const std::string kdf_json = options.kdf.to_json();
  TW_TRY_ASSIGN(const crypto::material::KeyMaterial identity,
                map_error(crypto::material::KeyMaterial::generate(crypto::KeyAlgorithm::Ed25519), from_crypto));
  TW_TRY_ASSIGN(const auto identity_pair, map_error(identity.as_signing(), from_crypto));
  // The key pair must prove itself before it is written, since it signs the first checkpoint
  // within the same unit of work.
  TW_TRY(map_error(identity_pair.get().self_test(), from_crypto));
  const std::string kdf_description = fmt::format("argon2id m={}KiB t={} p={}", options.kdf.m_cost_kib,
                                                  options.kdf.t_cost, options.kdf.parallelism);

  // All writes share one commit at the end, and a failing step returns before reaching it. The
  // unit of work holds a pointer to plan.keys, so the keys may be moved out only after this block
  // is finished.
  const auto created = [&]() -> std::expected<void, TarnwellError> {
    TW_TRY_ASSIGN(UnitOfWork work, UnitOfWork::open(vault.m_store, plan.vault_id, &plan.keys));
    TW_TRY(lay_down(work, plan, wrapped_master, kdf_json, kdf_description, identity));
    TW_TRY(std::move(work).commit());
    return {};
  }();
  if (!created.has_value()) {
    vault.m_state = VaultState::Error;
    return std::unexpected(created.error());
  }
  // Read back from the store because the row was sealed anew several times after it was first
  // built; the copy in memory must match the last one.
  TW_TRY_ASSIGN(vault.m_row, map_error(rows::get_vault(vault.m_store.connection()), from_storage));
  vault.m_keys.emplace(std::move(plan.keys));
  TW_TRY(contracts::check_transition(vault.m_state, VaultState::Unlocked));
  vault.m_state = VaultState::Unlocked;
  return vault;
}

// Opens the keys, checks the stored vault against them and only then takes them over. Until the
// whole attempt has succeeded, keys and row live in local values, so a failed check leaves nothing
// of them in the object.
std::expected<void, TarnwellError> Vault::unlock(std::string_view passphrase) {
  TW_TRY_ASSIGN(const rows::VaultRow& opened, require_vault());
  // The id as it was when the store was opened; the row read again below must still carry it.
  const std::string vault_id = opened.id;
  TW_TRY(contracts::check_transition(m_state, VaultState::Unlocking));
  m_state = VaultState::Unlocking;

  auto attempt = [&]() -> std::expected<std::pair<UnlockedKeys, rows::VaultRow>, TarnwellError> {
    TW_TRY_ASSIGN(crypto::Key32 master, open_envelopes(m_store.connection(), vault_id, passphrase));
    TW_TRY_ASSIGN(UnlockedKeys keys, open_domain_keys(m_store.connection(), vault_id, std::move(master)));
    // get_vault hands back a single row, so a second one would go unnoticed without counting.
    TW_TRY_ASSIGN(const std::int64_t count, map_error(rows::vault_count(m_store.connection()), from_storage));
    if (count != 1) {
      return std::unexpected(TarnwellError::make(
          ErrorCode::AuditChainBroken, "more than one vault row present \u2014 the database file was tampered with"));
    }
    // Read again rather than trusting the row from open: the seal must vouch for what is
    // in the file now.
    TW_TRY_ASSIGN(const std::optional<rows::VaultRow> current,
                  map_error(rows::get_vault(m_store.connection()), from_storage));
    if (!current.has_value() || current->id != vault_id) {
      return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault row identity changed mid-operation"));
    }
    // The order is deliberate: once the seal has passed, the row's history marks and its identity
    // key id can be relied on, and the next two checks start from those values.
    TW_TRY(check_vault_seal(keys, *current));
    TW_TRY(check_stored_history_marks(m_store.connection(), *current));
    TW_TRY(check_identity_record(m_store.connection(), keys, *current));
    return std::pair{std::move(keys), *current};
  }();
  if (!attempt.has_value()) {
    // The failure is what the caller must see; a failure to audit it changes nothing.
    std::ignore = record_event(AuditEventType::VaultUnlockFailed,
                               EventDetails().add("code", contracts::code_name(attempt.error().code())));
    // Back to Locked, so another passphrase can be tried on the same object. The failure event was
    // recorded before this, with the code of the error that the caller receives.
    m_state = VaultState::Locked;
    return std::unexpected(attempt.error());
  }
  auto [keys, row] = std::move(*attempt);
  m_keys.reset();
  m_keys.emplace(std::move(keys));
  // Replaces the row from open with the one whose seal was just checked, so later work builds on
  // the verified copy.
  m_row = std::move(row);
  TW_TRY(contracts::check_transition(m_state, VaultState::Unlocked));
  m_state = VaultState::Unlocked;
  // Recorded after keys, row and state are in place, so the event is written as an unlocked vault
  // would write it. Its result is the result of the whole call.
  return record_event(AuditEventType::VaultUnlocked, EventDetails());
}

// Signs a last checkpoint, drops the keys, then logs the lock. The checkpoint has to come first
// because the identity key can be decrypted only while the keys are loaded.
std::expected<LockReport, TarnwellError> Vault::lock() {
  if (!is_unlocked()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultLocked));
  }
  // Failing to write a checkpoint must not keep the keys in memory: it is reported, and
  // locking goes on.
  LockReport report;
  if (auto checkpoint = audit_checkpoint(); !checkpoint.has_value()) {
    report.checkpoint_failure = std::move(checkpoint).error();
  }
  TW_TRY(contracts::check_transition(m_state, VaultState::Locking));
  m_state = VaultState::Locking;
  // Destroys the unlocked keys; the state becomes Locked only once they are gone.
  m_keys.reset();
  TW_TRY(contracts::check_transition(m_state, VaultState::Locked));
  m_state = VaultState::Locked;
  // Written without the domain keys, which no longer exist here. If it fails, the caller gets that
  // error instead of the report, but the vault is locked all the same.
  TW_TRY(record_event(AuditEventType::VaultLocked, EventDetails()));
  return report;
}

}  // namespace tarnwell::core
