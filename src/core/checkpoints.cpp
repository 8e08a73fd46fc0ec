// Writing checkpoints and reading the newest events.
#include "checkpoint_writer.hpp"
#include "history_marks.hpp"
#include "new_id.hpp"
#include "tarnwell/audit/checkpoint.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/event_append.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

std::expected<rows::VaultRow, TarnwellError> write_checkpoint(storage::Connection conn, std::string_view vault_id,
                                                             const crypto::sign::SigningKeypair& signer,
                                                             std::string_view signer_key_id,
                                                             const UnlockedKeys& keys) {
  // A checkpoint over a cut history would sign the cut as the truth and raise the
  // checkpoint mark past it.
  TW_TRY_ASSIGN(const rows::VaultRow vault, stored_vault_row(conn, vault_id));
  TW_TRY(check_stored_history_marks(conn, vault));
  TW_TRY_ASSIGN(const std::optional<rows::AuditEventRow> newest,
                map_error(rows::latest_audit_event(conn, vault_id), from_storage));
  if (!newest.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::AuditChainBroken, "cannot checkpoint an empty chain"));
  }
  if (newest->hash.size() != 32) {
    return std::unexpected(TarnwellError::make(ErrorCode::AuditChainBroken, "stored hash malformed"));
  }
  const std::span<const std::uint8_t, 32> head(newest->hash.data(), 32);
  rows::CheckpointRow checkpoint;
  checkpoint.id = new_id("acp");
  checkpoint.vault_id = std::string(vault_id);
  checkpoint.upto_seq = newest->seq;
  checkpoint.chain_hash = newest->hash;
  checkpoint.created_at = crypto::hash::now_unix();
  checkpoint.statement = audit::checkpoint_statement(vault_id, checkpoint.upto_seq, head, checkpoint.created_at);
  TW_TRY_ASSIGN(const crypto::sign::Signature signature,
                map_error(signer.sign(crypto::sign::SigningContext::AuditCheckpoint,
                                      std::span(reinterpret_cast<const std::uint8_t*>(checkpoint.statement.data()),
                                                checkpoint.statement.size())),
                          from_crypto));
  checkpoint.signature.assign(signature.begin(), signature.end());
  checkpoint.signer_key_id = std::string(signer_key_id);
  TW_TRY(map_error(rows::insert_checkpoint(conn, checkpoint), from_storage));
  TW_TRY(append_event(conn, vault_id, AuditEventType::AuditCheckpointCreated,
                      EventDetails().add("checkpoint_id", checkpoint.id).add("upto_seq", checkpoint.upto_seq), &keys));
  return raise_high_water_marks(conn, vault_id, keys, std::nullopt, checkpoint.upto_seq);
}

std::expected<void, TarnwellError> Vault::audit_checkpoint() {
  TW_TRY_ASSIGN(const UnlockedKeys& keys, require_unlocked());
  if (!m_row->identity_key_id.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "vault has no identity key"));
  }
  const std::string vault_id = m_row->id;
  const std::string identity_id = *m_row->identity_key_id;
  TW_TRY_ASSIGN(const PrivateKey identity, load_private_material(KeyRef::id(identity_id)));
  TW_TRY_ASSIGN(const auto signer, map_error(identity.material.as_signing(), from_crypto));
  TW_TRY_ASSIGN(auto tx, map_error(m_store.begin(storage::TransactionKind::Immediate), from_storage));
  TW_TRY_ASSIGN(rows::VaultRow row, write_checkpoint(tx.connection(), vault_id, signer.get(), identity_id, keys));
  TW_TRY(map_error(tx.commit(), from_storage));
  adopt(std::move(row));
  return {};
}

std::expected<std::vector<rows::AuditEventRow>, TarnwellError> Vault::audit_tail(std::int64_t count) const {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  return map_error(rows::tail_audit_events(connection(), vault.id, count), from_storage);
}

}  // namespace tarnwell::core
