/*
 * Builds the audit failures through named factories and turns them into text for display, where
 * only a broken chain shows its sequence number.
 */
#include "tarnwell/audit/audit_error.hpp"

#include <fmt/format.h>

namespace tarnwell::audit {

AuditError AuditError::broken(std::int64_t seq, std::string reason) {
  return AuditError(Kind::Broken, seq, std::move(reason));
}

// No single event is at fault here, so the sequence number is 0 and display() leaves it out.
AuditError AuditError::checkpoint(std::string message) { return AuditError(Kind::Checkpoint, 0, std::move(message)); }

AuditError AuditError::empty_chain() { return AuditError(Kind::EmptyChain, 0, {}); }

std::string AuditError::display() const {
  switch (m_kind) {
    case Kind::Broken: return fmt::format("audit chain broken at seq {}: {}", m_seq, m_text);
    case Kind::Checkpoint: return fmt::format("checkpoint invalid: {}", m_text);
    case Kind::EmptyChain: return "empty chain cannot be verified against a checkpoint";
  }
  return {};
}

}  // namespace tarnwell::audit
