// The audit hash chain: every event's hash covers its fields and the previous event's
// hash, so removing, reordering or editing an event breaks every later link.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "tarnwell/audit/audit_error.hpp"

namespace tarnwell::audit {

using Hash = std::array<std::uint8_t, 32>;

// The previous-hash of the first event of every vault.
inline constexpr Hash k_genesis_hash{};

// One stored event as the chain sees it. Views into the caller's row; they must outlive
// the call they are passed to.
struct EventView {
  std::int64_t seq = 0;
  std::int64_t ts = 0;
  std::string_view vault_id;
  std::string_view event_type;
  std::string_view details;
  std::span<const std::uint8_t> prev_hash;
  std::span<const std::uint8_t> hash;
};

struct ChainSummary {
  std::optional<Hash> head;  // stored hash of the last event; absent for an empty run
  std::uint64_t count = 0;
  std::int64_t last_seq = 0;  // 0 for an empty run

  friend bool operator==(const ChainSummary&, const ChainSummary&) = default;
};

// BLAKE3 over "tarnwell-audit-v1", seq and ts (8 bytes big-endian each), the vault id,
// event type and details (each behind its 8-byte big-endian length), then prev_hash.
[[nodiscard]] Hash event_hash(std::span<const std::uint8_t, 32> prev_hash, std::int64_t seq, std::int64_t ts,
                              std::string_view vault_id, std::string_view event_type, std::string_view details);

// Checks a run of events in ascending seq order, starting at the genesis event. Gaps in
// seq are allowed. Broken names the first event that fails, with "sequence not strictly
// increasing", "prev_hash does not link to prior event" or "stored hash does not match
// recomputed hash".
[[nodiscard]] std::expected<ChainSummary, AuditError> verify_chain(std::span<const EventView> events);

}  // namespace tarnwell::audit
