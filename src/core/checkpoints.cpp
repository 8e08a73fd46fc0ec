// Signed checkpoints written on demand, and the newest events as shown to a reader.
#include "key_record.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/vault.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

// The identity key is loaded and turned into a signer before begin_work, so a missing key or a
// failed conversion returns with no unit of work begun. finish then takes the work by move, which
// makes it the last use of that object.
std::expected<void, TarnwellError> Vault::audit_checkpoint() {
  TW_TRY(require_unlocked());
  if (!m_row->identity_key_id.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault has no identity key"));
  }
  // A copy, so the id outlives any change to m_row while the checkpoint is written.
  const std::string identity_id = *m_row->identity_key_id;
  TW_TRY_ASSIGN(const PrivateKey identity, load_private_material(KeyRef::id(identity_id)));
  TW_TRY_ASSIGN(const auto signer, map_error(identity.material.as_signing(), from_crypto));
  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  TW_TRY(work.checkpoint(signer.get(), identity_id));
  return finish(std::move(work));
}

// Asks for a vault but not for unlocked keys. Entries keep the order storage returned, and the
// hashes are dropped without being checked here.
std::expected<std::vector<AuditEntry>, TarnwellError> Vault::audit_events(std::int64_t count) const {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  TW_TRY_ASSIGN(const std::vector<rows::AuditEventRow> events,
                map_error(rows::tail_audit_events(m_store.connection(), vault.id, count), from_storage));
  std::vector<AuditEntry> entries;
  entries.reserve(events.size());
  for (const rows::AuditEventRow& e : events) {
    entries.push_back(AuditEntry{.seq = e.seq, .ts = e.ts, .type = e.event_type, .details = e.details});
  }
  return entries;
}

}  // namespace tarnwell::core
