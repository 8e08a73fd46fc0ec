/*
 * Holds the store, a cached copy of the vault row and, when present, the unlocked keys, and sends
 * changes through units of work. begin_work opens a unit from the cached id and keys; finish
 * commits it and adopts the row it resealed, so the cache follows the file.
 */
#include "tarnwell/core/vault.hpp"

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::VaultState;
using contracts::map_error;
namespace rows = storage::rows;

Vault::Vault(storage::Store store, std::optional<rows::VaultRow> row)
    : m_store(std::move(store)),
      m_row(std::move(row)),
      m_state(m_row.has_value() ? VaultState::Locked : VaultState::Uninitialised) {}

std::expected<Vault, TarnwellError> Vault::open(storage::Store store) {
  TW_TRY_ASSIGN(auto row, map_error(rows::get_vault(store.connection()), from_storage));
  return Vault(std::move(store), std::move(row));
}

std::optional<VaultInfo> Vault::info() const {
  if (!m_row.has_value()) {
    return std::nullopt;
  }
  return VaultInfo{.id = m_row->id, .identity_key_id = m_row->identity_key_id};
}

std::expected<std::reference_wrapper<const rows::VaultRow>, TarnwellError> Vault::require_vault() const {
  if (!m_row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultUninitialised));
  }
  return std::cref(*m_row);
}

std::expected<std::reference_wrapper<const UnlockedKeys>, TarnwellError> Vault::require_unlocked() const {
  // Tested first, so that a missing vault reports VaultUninitialised and not VaultLocked.
  TW_TRY(require_vault());
  if (m_state != VaultState::Unlocked || !m_keys.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultLocked));
  }
  return std::cref(*m_keys);
}

std::expected<UnitOfWork, TarnwellError> Vault::begin_work() {
  TW_TRY_ASSIGN(const rows::VaultRow& row, require_vault());
  // The unit keeps a raw pointer into m_keys, so the keys must stay in place until it ends.
  // Without keys it still opens, which lets a locked vault record events.
  return UnitOfWork::open(m_store, row.id, m_keys.has_value() ? &*m_keys : nullptr);
}

std::expected<void, TarnwellError> Vault::finish(UnitOfWork&& work) {
  TW_TRY_ASSIGN(std::optional<rows::VaultRow> resealed, std::move(work).commit());
  // An absent row means no mark was raised, and the cached row stays.
  if (resealed.has_value()) {
    m_row = std::move(resealed);
  }
  return {};
}

std::expected<void, TarnwellError> Vault::record_event(AuditEventType type, const EventDetails& details) {
  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  TW_TRY(work.append(type, details));
  return finish(std::move(work));
}

}  // namespace tarnwell::core
