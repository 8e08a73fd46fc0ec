// The one shape of a change to the vault file: a changing operation opens a unit of work
// (BEGIN IMMEDIATE, so that what it reads is still there when it writes), reads and writes
// its rows through it, appends its events and commits. Appends and checkpoints check the
// surviving history against the vault row's high-water marks here and nowhere else, and
// the vault row they reseal is handed back at commit for the Vault to adopt.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/core/audit_event.hpp"
#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/crypto/sign.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

struct KeyRecord;

class UnitOfWork final {
 public:
  // Begins an immediate transaction on `store` for the vault `vault_id` (whose row need not
  // exist yet: creation lays it down inside its unit). With `keys`, every append raises the
  // vault row's marks under a fresh state seal; without, the marks are only compared.
  // `keys`, when given, must outlive the unit. Errors: the converted storage error.
  [[nodiscard]] static std::expected<UnitOfWork, contracts::TarnwellError> open(storage::Store& store,
                                                                               std::string vault_id,
                                                                               const UnlockedKeys* keys);

  UnitOfWork(UnitOfWork&&) noexcept = default;
  UnitOfWork& operator=(UnitOfWork&&) = delete;
  UnitOfWork(const UnitOfWork&) = delete;
  UnitOfWork& operator=(const UnitOfWork&) = delete;
  // Rolls back unless commit() succeeded.
  ~UnitOfWork() = default;

  // For the row functions this unit runs.
  [[nodiscard]] storage::Connection connection() const { return m_tx.connection(); }
  [[nodiscard]] const std::string& vault_id() const { return m_vault_id; }
  // The unlocked keys the unit was opened with; a unit opened without them has none to
  // give, which is a defect in its caller.
  [[nodiscard]] const UnlockedKeys& keys() const;

  // The key record `key_id` as it stands inside this unit, its seal checked and its names
  // parsed, so that a change another command committed since a first read is seen, never
  // written over. Errors: KeyNotFound; the seal's CryptoFailure; those of KeyRecord::parse.
  [[nodiscard]] std::expected<KeyRecord, contracts::TarnwellError> reread_key(std::string_view key_id) const;

  // Appends one event after the newest stored one (seq one above the highest in the file,
  // prev_hash the newest event's hash, zeros for the first) and, with keys, raises
  // max_audit_seq to it. Errors: AuditChainBroken, with nothing written, when the history
  // ends below the vault row's marks or the newest hash is not 32 bytes ("stored hash
  // malformed"); VaultUninitialised without a vault row; Internal "vault row identity
  // changed mid-operation" when the row is another vault's; converted storage errors.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> append(AuditEventType type,
                                                                     const EventDetails& details);

  // Has `signer` sign a statement pinning the newest event, stores the checkpoint, appends
  // "audit_checkpoint_created" (so a checkpoint never covers its own event) and raises both
  // marks. Needs keys. Errors: as append, plus AuditChainBroken "cannot checkpoint an empty
  // chain"; the toolkit's error when signing fails.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> checkpoint(const crypto::sign::SigningKeypair& signer,
                                                                         std::string_view signer_key_id);

  // The vault row as this unit last resealed it; absent until a keyed append or checkpoint.
  [[nodiscard]] const std::optional<storage::rows::VaultRow>& resealed_vault() const { return m_resealed; }

  // Commits. Returns the vault row as last resealed, for the caller to adopt; absent when
  // the unit raised no mark. Errors: the converted storage error, everything rolled back.
  [[nodiscard]] std::expected<std::optional<storage::rows::VaultRow>, contracts::TarnwellError> commit() &&;

 private:
  UnitOfWork(storage::Transaction tx, std::string vault_id, const UnlockedKeys* keys)
      : m_tx(std::move(tx)), m_vault_id(std::move(vault_id)), m_keys(keys) {}

  // The stored vault row and the newest event, once the surviving history has been checked
  // against the row's marks: appending on top of a cut history, or signing it, would carry
  // the newest seq back past the mark and hide the cut from every later check.
  struct Head {
    storage::rows::VaultRow vault;
    std::optional<storage::rows::AuditEventRow> newest;
  };
  [[nodiscard]] std::expected<Head, contracts::TarnwellError> checked_head() const;
  // Raises the marks to at least the given values (they never fall) under a fresh seal.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> raise_marks(std::optional<std::int64_t> audit_seq,
                                                                          std::optional<std::int64_t> checkpoint_seq);

  storage::Transaction m_tx;
  std::string m_vault_id;
  const UnlockedKeys* m_keys;
  std::optional<storage::rows::VaultRow> m_resealed;
};

// The vault row as stored now. Errors: VaultUninitialised without one; Internal "vault row
// identity changed mid-operation" when it is another vault's.
[[nodiscard]] std::expected<storage::rows::VaultRow, contracts::TarnwellError> stored_vault_row(
    storage::Connection conn, std::string_view vault_id);

}  // namespace tarnwell::core
