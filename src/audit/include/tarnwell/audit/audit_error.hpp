// The audit chain's error: a broken link, a checkpoint that fails, or a checkpoint checked
// against no events.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwell::audit {

class AuditError final {
 public:
  enum class Kind : std::uint8_t { Broken, Checkpoint, EmptyChain };

  // The event at `seq` fails to link or to hash; `reason` says which.
  [[nodiscard]] static AuditError broken(std::int64_t seq, std::string reason);
  [[nodiscard]] static AuditError checkpoint(std::string message);
  [[nodiscard]] static AuditError empty_chain();

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] std::int64_t seq() const { return m_seq; }  // Broken only
  [[nodiscard]] const std::string& reason() const { return m_text; }  // Broken: reason; Checkpoint: message
  // "audit chain broken at seq {}: {}", "checkpoint invalid: {}", or
  // "empty chain cannot be verified against a checkpoint".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const AuditError&, const AuditError&) = default;

 private:
  AuditError(Kind kind, std::int64_t seq, std::string text) : m_kind(kind), m_seq(seq), m_text(std::move(text)) {}
  Kind m_kind;
  std::int64_t m_seq;
  std::string m_text;
};

}  // namespace tarnwell::audit
