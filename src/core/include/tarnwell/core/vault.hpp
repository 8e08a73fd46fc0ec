// Vault: the object through which every operation reaches a vault file. It owns the
// Store for its whole life, the vault row, its lifecycle state, and, only while unlocked,
// the unlocked key set (zeroed when dropped).
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/vault_state.hpp"
#include "tarnwell/core/audit_event.hpp"
#include "tarnwell/core/unlocked_keys.hpp"
#include "tarnwell/storage/rows.hpp"
#include "tarnwell/storage/store.hpp"

namespace tarnwell::core {

class Vault final {
 public:
  // Reads the vault row: none gives a vault in state Uninitialised, a row one in state
  // Locked. A storage failure is returned converted, and the store is dropped.
  [[nodiscard]] static std::expected<Vault, contracts::TarnwellError> open(storage::Store store);

  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault() = default;

  [[nodiscard]] contracts::VaultState state() const { return m_state; }
  // The vault row as last read or written by this object; absent for an empty file.
  [[nodiscard]] const std::optional<storage::rows::VaultRow>& row() const { return m_row; }
  [[nodiscard]] storage::Connection connection() const { return m_store.connection(); }

  // The first gate: VaultUninitialised when the file holds no vault. Returns the row.
  [[nodiscard]] std::expected<std::reference_wrapper<const storage::rows::VaultRow>, contracts::TarnwellError>
  require_vault() const;
  // Both gates: VaultUninitialised, then VaultLocked unless the vault is Unlocked with its
  // key set. Returns the key set.
  [[nodiscard]] std::expected<std::reference_wrapper<const UnlockedKeys>, contracts::TarnwellError>
  require_unlocked() const;

  // Appends one event in a transaction of its own, with the unlocked key set when there is
  // one (raising the high-water marks) and without it when locked.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> record_event(AuditEventType type,
                                                                          const EventDetails& details);

 private:
  explicit Vault(storage::Store store, std::optional<storage::rows::VaultRow> row);

  storage::Store m_store;
  std::optional<storage::rows::VaultRow> m_row;
  std::optional<UnlockedKeys> m_keys;
  contracts::VaultState m_state;
};

}  // namespace tarnwell::core
