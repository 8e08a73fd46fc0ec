/*
 * Builds, writes, reads and enforces the usage policy of a key: which contexts it may sign, how
 * large a payload may be and how often use is confirmed. default_for derives a policy from the
 * purpose, and to_json and from_json carry it through text. Reading caps the text length first,
 * then parses while watching for repeated fields, then checks presence, then converts field by
 * field. Failures while reading come back as Internal errors with a message, while check_signing
 * answers with codes that refusal_reason can turn into a short phrase.
 */
#include "tarnwell/contracts/policy.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarnwell/contracts/try.hpp"
#include "wire_table.hpp"

namespace tarnwell::contracts {
namespace {

struct ConfirmationRow {
  Confirmation member;
  std::string_view name;
};

// Both to_wire and parse_confirmation read this table, so a changed name alters what is written
// and stops previously stored text from being read.
constexpr std::array<ConfirmationRow, k_confirmation_count> k_confirmation_table{{
    {Confirmation::EveryUse, "every_use"},
    {Confirmation::OncePerSession, "once_per_session"},
    {Confirmation::OncePerOperationGroup, "once_per_operation_group"},
    {Confirmation::BackgroundAllowed, "background_allowed"},
    {Confirmation::NeverAllowed, "never_allowed"},
}};
static_assert(wire::in_stored_order(k_confirmation_table));
constexpr auto k_confirmations = wire::members(k_confirmation_table);

// Purposes whose keys speak for the vault or its software: each use is confirmed.
constexpr std::array<KeyPurpose, 5> k_confirm_every_use{
    KeyPurpose::IdentitySigning, KeyPurpose::DeviceSigning, KeyPurpose::PolicySigning,
    KeyPurpose::UpdateSigning,   KeyPurpose::CodeSigning,
};

// JSON member names; their order here is the written order.
constexpr std::string_view k_version = "version";
constexpr std::string_view k_allowed_contexts = "allowed_contexts";
constexpr std::string_view k_max_payload_bytes = "max_payload_bytes";
constexpr std::string_view k_confirmation = "confirmation";
// Drives both the repeat check and the presence check in read_policy, where a field's position
// here is also its slot in the seen array.
constexpr std::array<std::string_view, 4> k_fields{k_version, k_allowed_contexts, k_max_payload_bytes,
                                                   k_confirmation};

using Json = nlohmann::json;

std::unexpected<TarnwellError> invalid(std::string message) {
  return std::unexpected(TarnwellError::make(ErrorCode::Internal, std::move(message)));
}

template <class T>
std::expected<T, TarnwellError> read_unsigned(const Json& value, std::string_view field) {
  // The JSON reader types every non-negative integer that fits 64 bits as unsigned;
  // negative numbers, fractions and larger values arrive as other number types.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    return invalid(fmt::format("invalid value for `{}`: expected an unsigned {}-bit integer", field,
                               std::numeric_limits<T>::digits));
  }
  // Lossless, since the range check above has passed: 4294967295 fits a 32-bit field, while
  // 4294967296 was refused.
  return static_cast<T>(value.get<std::uint64_t>());
}

std::expected<std::vector<SigningContext>, TarnwellError> read_contexts(const Json& value) {
  if (!value.is_array()) {
    return invalid(fmt::format("invalid value for `{}`: expected an array of context names", k_allowed_contexts));
  }
  std::vector<SigningContext> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) {
      return invalid(fmt::format("invalid value in `{}`: expected a context name", k_allowed_contexts));
    }
    const std::optional<SigningContext> context = parse_signing_context(item.get_ref<const std::string&>());
    if (!context.has_value()) {
      return invalid(fmt::format("unknown signing context `{}`", item.get_ref<const std::string&>()));
    }
    // Order and repeats are kept as written, so a policy listing file, message, file reads back
    // with three entries.
    out.push_back(*context);
  }
  return out;
}

std::expected<Confirmation, TarnwellError> read_confirmation(const Json& value) {
  if (!value.is_string()) {
    return invalid(fmt::format("invalid value for `{}`: expected a name", k_confirmation));
  }
  const std::optional<Confirmation> confirmation = parse_confirmation(value.get_ref<const std::string&>());
  if (!confirmation.has_value()) {
    return invalid(fmt::format("unknown confirmation `{}`", value.get_ref<const std::string&>()));
  }
  return *confirmation;
}

std::expected<UsagePolicy, TarnwellError> read_policy(std::string_view text) {
  // The DOM keeps only the last of repeated members, so repeats of our own fields are
  // caught while parsing. Depth 1 holds the members of the top-level object; same-named
  // members nested inside skipped values are not ours.
  std::array<bool, k_fields.size()> seen{};
  std::optional<std::string> duplicate;
  // The parser calls this for its events; only key events at depth 1 matter, and just the first
  // repeat is remembered. A second version member finds seen[0] already true and is recorded.
  const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !duplicate.has_value()) {
      const std::string& name = parsed.get_ref<const std::string&>();
      for (std::size_t i = 0; i < k_fields.size(); ++i) {
        if (k_fields[i] == name) {
          if (seen[i]) {
            duplicate = name;
          }
          seen[i] = true;
        }
      }
    }
    return true;
  };
  const Json doc = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return invalid("usage policy is not valid JSON");
  }
  if (!doc.is_object()) {
    return invalid("usage policy is not a JSON object");
  }
  // Comes before the presence check, so text with both a repeated and a missing field reports the
  // repeat.
  if (duplicate.has_value()) {
    return invalid(fmt::format("duplicate field `{}`", *duplicate));
  }
  // After this loop the at() calls below cannot throw for an absent member. Unknown members are
  // not looked at and so are ignored.
  for (const std::string_view field : k_fields) {
    if (!doc.contains(field)) {
      return invalid(fmt::format("missing field `{}`", field));
    }
  }
  UsagePolicy policy;
  TW_TRY_ASSIGN(policy.version, read_unsigned<std::uint32_t>(doc.at(k_version), k_version));
  TW_TRY_ASSIGN(policy.allowed_contexts, read_contexts(doc.at(k_allowed_contexts)));
  TW_TRY_ASSIGN(policy.max_payload_bytes, read_unsigned<std::uint64_t>(doc.at(k_max_payload_bytes), k_max_payload_bytes));
  TW_TRY_ASSIGN(policy.confirmation, read_confirmation(doc.at(k_confirmation)));
  return policy;
}

}  // namespace

std::span<const Confirmation, k_confirmation_count> all_confirmations() { return k_confirmations; }
std::string_view to_wire(Confirmation confirmation) {
  return wire::row_of(k_confirmation_table, confirmation).name;
}
std::optional<Confirmation> parse_confirmation(std::string_view name) {
  return wire::parse(k_confirmation_table, name);
}

UsagePolicy UsagePolicy::default_for(KeyPurpose purpose) {
  // Qualified because inside the class the plain name finds the member vector allowed_contexts,
  // not the function.
  const std::span<const SigningContext> contexts = contracts::allowed_contexts(purpose);
  // version and max_payload_bytes are left at the type's own initial values; only contexts and
  // confirmation depend on the purpose.
  UsagePolicy policy;
  policy.allowed_contexts.assign(contexts.begin(), contexts.end());
  policy.confirmation = std::ranges::find(k_confirm_every_use, purpose) != k_confirm_every_use.end()
                            ? Confirmation::EveryUse
                            : Confirmation::OncePerSession;
  return policy;
}

std::string UsagePolicy::to_json() const {
  nlohmann::ordered_json contexts = nlohmann::ordered_json::array();
  for (const SigningContext c : allowed_contexts) {
    contexts.push_back(to_wire(c));
  }
  // ordered_json writes members in the order they are inserted, whereas plain json sorts them by
  // name, so the assignments below fix the layout of the text.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc[k_version] = version;
  doc[k_allowed_contexts] = std::move(contexts);
  doc[k_max_payload_bytes] = max_payload_bytes;
  doc[k_confirmation] = to_wire(confirmation);
  return doc.dump();
}

std::expected<UsagePolicy, TarnwellError> UsagePolicy::from_json(std::string_view text) {
  // Checked before parsing so oversized input costs no parsing work. Text of exactly the cap is
  // still accepted.
  if (text.size() > k_max_usage_policy_json_bytes) {
    return invalid(fmt::format("usage policy text of {} bytes exceeds {} bytes", text.size(),
                               k_max_usage_policy_json_bytes));
  }
  // The JSON library reports malformed text as a discarded value here; the catch is for
  // anything else it might throw, which must not leave this file.
  try {
    return read_policy(text);
  } catch (const nlohmann::json::exception& e) {
    return invalid(fmt::format("usage policy could not be read: {}", e.what()));
  }
}

// The context is checked first, so a request wrong in both ways reports ContextNotPermitted. An
// empty context list refuses every request, whatever the size.
std::expected<void, TarnwellError> UsagePolicy::check_signing(SigningContext context,
                                                              std::uint64_t payload_bytes) const {
  if (std::ranges::find(allowed_contexts, context) == allowed_contexts.end()) {
    return std::unexpected(TarnwellError::of(ErrorCode::ContextNotPermitted));
  }
  // The cap is inclusive: with 16777216, a payload of 16777216 bytes passes and 16777217 is
  // refused.
  if (payload_bytes > max_payload_bytes) {
    return std::unexpected(TarnwellError::of(ErrorCode::PayloadTooLarge));
  }
  return {};
}

std::string_view refusal_reason(ErrorCode code) {
  if (code == ErrorCode::ContextNotPermitted) {
    return k_reason_context_not_permitted;
  }
  if (code == ErrorCode::PayloadTooLarge) {
    return k_reason_payload_over_cap;
  }
  // Other codes get an empty view, so callers must be ready for no phrase.
  return {};
}

}  // namespace tarnwell::contracts
