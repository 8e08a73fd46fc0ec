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

std::expected<KeyRecord, TarnwellError> KeyRecord::parse(rows::KeyRecordRow row) {
  const auto purpose = contracts::parse_key_purpose(row.purpose);
  if (!purpose.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::Internal, fmt::format("unknown purpose '{}' in store", row.purpose)));
  }
  const auto algorithm = contracts::parse_algorithm(row.algorithm);
  if (!algorithm.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::AlgorithmUnsupported,
                                               fmt::format("unknown algorithm '{}' in store", row.algorithm)));
  }
  const auto status = contracts::parse_key_status(row.status);
  if (!status.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::Internal, fmt::format("unknown status '{}' in store", row.status)));
  }
  const auto export_policy = contracts::parse_export_policy(row.export_policy);
  if (!export_policy.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unknown export policy in store"));
  }
  auto usage_policy = contracts::UsagePolicy::from_json(row.usage_policy);
  if (!usage_policy.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::Internal, "unparseable usage policy in store"));
  }
  return KeyRecord{std::move(row), *purpose, *algorithm, *status, *export_policy, std::move(*usage_policy)};
}

bool KeyRecord::may_expire() const { return status == KeyStatus::Active || status == KeyStatus::Expiring; }

KeyStatus KeyRecord::effective_status(std::int64_t now) const {
  if (!may_expire() || !row.expires_at.has_value()) {
    return status;
  }
  const std::int64_t expires_at = *row.expires_at;
  if (expires_at <= now) {
    return KeyStatus::Expired;
  }
  const bool near = status == KeyStatus::Active && expires_at - now <= k_expiring_window_seconds;
  return near ? KeyStatus::Expiring : status;
}

std::expected<void, TarnwellError> KeyRecord::store_as(UnitOfWork& work, KeyStatus to,
                                                     const std::function<void(rows::KeyRecordRow&)>& edit) {
  rows::KeyRecordRow next = row;
  edit(next);
  next.status = std::string(contracts::to_wire(to));
  next.version += 1;
  TW_TRY(reseal_key_record(work.connection(), work.keys(), next));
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
  return store_as(work, KeyStatus::Destroyed, [at](rows::KeyRecordRow& next) {
    next.private_key_ct.reset();
    next.pkek_wrapped.reset();
    next.destroyed_at = at;
  });
}

}  // namespace tarnwell::core
