#include "tarnwell/core/vault.hpp"

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/event_append.hpp"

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

std::expected<std::reference_wrapper<const rows::VaultRow>, TarnwellError> Vault::require_vault() const {
  if (!m_row.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultUninitialised));
  }
  return std::cref(*m_row);
}

std::expected<std::reference_wrapper<const UnlockedKeys>, TarnwellError> Vault::require_unlocked() const {
  TW_TRY(require_vault());
  if (m_state != VaultState::Unlocked || !m_keys.has_value()) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultLocked));
  }
  return std::cref(*m_keys);
}

std::expected<void, TarnwellError> Vault::record_event(AuditEventType type, const EventDetails& details) {
  TW_TRY_ASSIGN(const rows::VaultRow& row, require_vault());
  const UnlockedKeys* keys = m_keys.has_value() ? &*m_keys : nullptr;
  TW_TRY_ASSIGN(auto tx, map_error(m_store.begin(storage::TransactionKind::Immediate), from_storage));
  TW_TRY_ASSIGN(AppendedEvent appended, append_event(tx.connection(), row.id, type, details, keys));
  TW_TRY(map_error(tx.commit(), from_storage));
  adopt(std::move(appended.vault));
  return {};
}

void Vault::adopt(std::optional<rows::VaultRow> row) {
  if (row.has_value()) {
    m_row = std::move(row);
  }
}

}  // namespace tarnwell::core
