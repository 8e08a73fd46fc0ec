/*
 * Turns a stored key row into typed values, works out the status readers see as the expiry nears,
 * and moves the key from one status to the next. Computing a status changes nothing; the
 * transitions do, and they share one path that edits a copy, reseals it and only then replaces the
 * row in memory. The parsed status and the row's status text must stay equal, which that path
 * ensures.
 */
#include "key_record.hpp"

#include <fmt/format.h>

#include <functional>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/seals.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::KeyStatus;
using contracts::TarnwellError;
namespace rows = storage::rows;

namespace {

// An active key this close to its expiry is reported as expiring.
constexpr std::int64_t k_expiring_window_seconds = 30 * 86'400;

}  // namespace

std::expected<KeyNames, TarnwellError> parse_key_names(std::string_view purpose_text, std::string_view algorithm_text,
                                                       std::string_view status_text,
                                                       std::string_view export_policy_text) {
  const auto purpose = contracts::parse_key_purpose(purpose_text);
  if (!purpose.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::Internal, fmt::format("unknown purpose '{}' in store", purpose_text)));
  }
  const auto algorithm = contracts::parse_algorithm(algorithm_text);
  if (!algorithm.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::AlgorithmUnsupported,
                                               fmt::format("unknown algorithm '{}' in store", algorithm_text)));
  }
  const auto status = contracts::parse_key_status(status_text);
  if (!status.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::Internal, fmt::format("unknown status '{}' in store", status_text)));
  }
  const auto export_policy = contracts::parse_export_policy(export_policy_text);
  if (!export_policy.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unknown export policy in store"));
  }
  // Filled by position, so it must follow the field order of KeyNames.
  return KeyNames{*purpose, *algorithm, *status, *export_policy};
}

std::expected<contracts::UsagePolicy, TarnwellError> parse_usage_policy(std::string_view text) {
  auto usage_policy = contracts::UsagePolicy::from_json(text);
  if (!usage_policy.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unparseable usage policy in store"));
  }
  return std::move(*usage_policy);
}

// Any other stored status passes through effective_status unchanged, so a revoked key past its
// expiry still reads as revoked.
bool may_expire(KeyStatus stored) { return stored == KeyStatus::Active || stored == KeyStatus::Expiring; }

KeyStatus effective_status(KeyStatus stored, const std::optional<std::int64_t>& expires_at, std::int64_t now) {
  if (!may_expire(stored) || !expires_at.has_value()) {
    return stored;
  }
  // The bound is inclusive: a key whose expiry equals `now` is already expired.
  if (*expires_at <= now) {
    return KeyStatus::Expired;
  }
  // The window is 2,592,000 seconds. At `now` 1,000,000 an active key expiring at 3,592,000 reads
  // as expiring, and one expiring at 3,592,001 as active. A stored expiring status stays so even
  // outside the window.
  const bool near = stored == KeyStatus::Active && *expires_at - now <= k_expiring_window_seconds;
  return near ? KeyStatus::Expiring : stored;
}

std::expected<KeyRecord, TarnwellError> KeyRecord::parse(rows::KeyRecordRow row) {
  TW_TRY_ASSIGN(const KeyNames names, parse_key_names(row.purpose, row.algorithm, row.status, row.export_policy));
  TW_TRY_ASSIGN(contracts::UsagePolicy usage_policy, parse_usage_policy(row.usage_policy));
  // The row is moved only after both parses, which read its text fields.
  return KeyRecord{std::move(row), names.purpose, names.algorithm, names.status, names.export_policy,
                   std::move(usage_policy)};
}

// The qualifier is needed: inside the class the plain name finds this member, which hides the free
// function.
bool KeyRecord::may_expire() const { return core::may_expire(status); }

KeyStatus KeyRecord::effective_status(std::int64_t now) const {
  return core::effective_status(status, row.expires_at, now);
}

// The starting status is not checked; callers decide whether a transition is allowed.
std::expected<void, TarnwellError> KeyRecord::store_as(UnitOfWork& work, KeyStatus to,
                                                     const std::function<void(rows::KeyRecordRow&)>& edit) {
  rows::KeyRecordRow next = row;
  edit(next);
  // Set after `edit` has run, so the status and version given here win over anything it wrote to
  // them, and before resealing, so the resealed row already carries both.
  next.status = std::string(contracts::to_wire(to));
  next.version += 1;
  TW_TRY(reseal_key_record(work.connection(), work.keys(), next));
  // Reached only when resealing succeeded; on failure the record keeps its old values. Of the
  // parsed fields only `status` is refreshed, so an edit must not touch the purpose, algorithm or
  // policy columns.
  row = std::move(next);
  status = to;
  return {};
}

std::expected<void, TarnwellError> KeyRecord::expire(UnitOfWork& work) {
  return store_as(work, KeyStatus::Expired, [](rows::KeyRecordRow&) {});
}

std::expected<void, TarnwellError> KeyRecord::retire(UnitOfWork& work, std::int64_t at) {
  return store_as(work, KeyStatus::Retired, [at](rows::KeyRecordRow& next) { next.rotated_at = at; });
}

std::expected<void, TarnwellError> KeyRecord::revoke(UnitOfWork& work, KeyStatus to, std::int64_t at) {
  return store_as(work, to, [at](rows::KeyRecordRow& next) { next.revoked_at = at; });
}

std::expected<void, TarnwellError> KeyRecord::destroy(UnitOfWork& work, std::int64_t at) {
  // Both secrets go in the same new version that records the status, while the rest of the row
  // stays.
  return store_as(work, KeyStatus::Destroyed, [at](rows::KeyRecordRow& next) {
    next.private_key_ct.reset();
    next.pkek_wrapped.reset();
    next.destroyed_at = at;
  });
}

}  // namespace tarnwell::core
