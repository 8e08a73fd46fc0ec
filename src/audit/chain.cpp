/*
 * Hashes audit events into a chain and checks a run of them in one pass. Each hash covers the hash
 * before it, so the check stops at the first event that no longer fits.
 */
#include "tarnwell/audit/chain.hpp"

#include <algorithm>

#include "tarnwell/crypto/blake3.hpp"

namespace tarnwell::audit {
namespace {

constexpr std::string_view k_label = "tarnwell-audit-v1";
static_assert(k_label.size() == 17);

bool equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return std::ranges::equal(a, b); }

}  // namespace

// The three texts carry length prefixes, so a character moved from one to the next changes the
// hash. Another field order or width here would make events already stored fail verify_chain.
Hash event_hash(std::span<const std::uint8_t, 32> prev_hash, std::int64_t seq, std::int64_t ts,
                std::string_view vault_id, std::string_view event_type, std::string_view details) {
  crypto::blake3::Hasher h;
  h.update(k_label)
      .update_u64_be(static_cast<std::uint64_t>(seq))
      .update_u64_be(static_cast<std::uint64_t>(ts))
      .update_prefixed(vault_id)
      .update_prefixed(event_type)
      .update_prefixed(details)
      .update(prev_hash);
  return h.finalize();
}

std::expected<ChainSummary, AuditError> verify_chain(std::span<const EventView> events) {
  ChainSummary summary;
  const EventView* previous = nullptr;
  for (const EventView& e : events) {
    const std::span<const std::uint8_t> expected_prev =
        previous == nullptr ? std::span<const std::uint8_t>(k_genesis_hash) : previous->hash;
    // Gaps pass but repeats do not: 1, 2, 5 is accepted and 1, 2, 2 is refused at 2.
    if (previous != nullptr && e.seq <= previous->seq) {
      return std::unexpected(AuditError::broken(e.seq, "sequence not strictly increasing"));
    }
    // The size test also meets the precondition of first<32>() below.
    if (e.prev_hash.size() != 32 || !equal(e.prev_hash, expected_prev)) {
      return std::unexpected(AuditError::broken(e.seq, "prev_hash does not link to prior event"));
    }
    const Hash recomputed =
        event_hash(e.prev_hash.first<32>(), e.seq, e.ts, e.vault_id, e.event_type, e.details);
    if (!equal(e.hash, recomputed)) {
      return std::unexpected(AuditError::broken(e.seq, "stored hash does not match recomputed hash"));
    }
    previous = &e;
    ++summary.count;
  }
  if (previous != nullptr) {
    summary.head = Hash{};
    // The copy fits: this hash was found equal to a 32-byte one in the loop.
    std::ranges::copy(previous->hash, summary.head->begin());
    summary.last_seq = previous->seq;
  }
  return summary;
}

}  // namespace tarnwell::audit
