// A key's usage policy: the contexts it may sign under, the largest payload it may sign
// and how often its use must be confirmed. Fixed when the key is created and stored with
// the key record as compact JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/purpose.hpp"

namespace tarnwell::contracts {

// Stored by name in usage policies and by value in one byte: never renumber, reorder or
// rename a member.
enum class Confirmation : std::uint8_t {
  EveryUse,               // "every_use"
  OncePerSession,         // "once_per_session"
  OncePerOperationGroup,  // "once_per_operation_group"
  BackgroundAllowed,      // "background_allowed"
  NeverAllowed,           // "never_allowed"
};
inline constexpr std::size_t k_confirmation_count = 5;

[[nodiscard]] std::span<const Confirmation, k_confirmation_count> all_confirmations();
[[nodiscard]] std::string_view to_wire(Confirmation confirmation);
// The member named exactly `name` (case-sensitive, no trimming), or nothing.
[[nodiscard]] std::optional<Confirmation> parse_confirmation(std::string_view name);

// The audit reasons recorded when the signing check refuses.
inline constexpr std::string_view k_reason_context_not_permitted = "usage policy does not permit context";
inline constexpr std::string_view k_reason_payload_over_cap = "payload exceeds policy cap";

// Stored policy texts longer than this are refused before parsing; a real policy is a few
// hundred bytes.
inline constexpr std::size_t k_max_usage_policy_json_bytes = 65536;

// Field order is the JSON member order.
struct UsagePolicy {
  std::uint32_t version = 1;
  // Order as created; duplicates are kept.
  std::vector<SigningContext> allowed_contexts;
  std::uint64_t max_payload_bytes = 16 * 1024 * 1024;
  Confirmation confirmation = Confirmation::OncePerSession;

  // Version 1, the purpose's allowed contexts in their order, a 16 MiB cap, and every_use
  // confirmation for identity, device, policy, update and code signing, once_per_session
  // for every other purpose.
  [[nodiscard]] static UsagePolicy default_for(KeyPurpose purpose);

  // Compact JSON with exactly the four members in declared order, e.g.
  // {"version":1,"allowed_contexts":["message"],"max_payload_bytes":16777216,"confirmation":"once_per_session"}
  [[nodiscard]] std::string to_json() const;
  // Accepts the members in any order and skips unknown ones with their values. Fails
  // (code Internal) with "missing field `<name>`", "duplicate field `<name>`", or a
  // description of a malformed text, a number that does not fit its field, or an unknown
  // context or confirmation name.
  [[nodiscard]] static std::expected<UsagePolicy, TarnwellError> from_json(std::string_view text);

  // The policy gate of signing, after the purpose gate: ContextNotPermitted when `context`
  // is not allowed, else PayloadTooLarge when `payload_bytes` exceeds the cap (a payload of
  // exactly the cap passes). Errors are made from the code alone; see refusal_reason.
  [[nodiscard]] std::expected<void, TarnwellError> check_signing(SigningContext context,
                                                                 std::uint64_t payload_bytes) const;

  friend bool operator==(const UsagePolicy&, const UsagePolicy&) = default;
};

// The audit reason for a refusal of UsagePolicy::check_signing with code `code`; empty for
// codes that check never returns.
[[nodiscard]] std::string_view refusal_reason(ErrorCode code);

}  // namespace tarnwell::contracts
