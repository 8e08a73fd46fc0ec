// A stored key with its names and policy parsed once, and the transitions of its life.
// Every transition stores the record at its next version under a fresh record seal inside
// the caller's unit of work, so no change of status can skip either.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/policy.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/material.hpp"
#include "tarnwell/storage/rows.hpp"

namespace tarnwell::core {

class UnitOfWork;

struct KeyRecord {
  // Parses purpose, algorithm, status, export policy and usage policy, failing at the first
  // stored name that is unknown: Internal "unknown purpose '…' in store", AlgorithmUnsupported
  // "unknown algorithm '…' in store", Internal for an unknown status or export policy or an
  // unparseable usage policy.
  [[nodiscard]] static std::expected<KeyRecord, contracts::TarnwellError> parse(storage::rows::KeyRecordRow row);

  [[nodiscard]] const std::string& id() const { return row.id; }
  // The status as readers see it at `now`: expiring within 30 days of the expiry, expired
  // once it has passed; nothing is stored.
  [[nodiscard]] contracts::KeyStatus effective_status(std::int64_t now) const;
  // True while the stored status is one that an expiry overtakes (active or expiring).
  [[nodiscard]] bool may_expire() const;

  // Stored status `expired`.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> expire(UnitOfWork& work);
  // Stored status `retired`, rotated at `at`.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> retire(UnitOfWork& work, std::int64_t at);
  // Stored status `to` (revoked or compromised), revoked at `at`.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> revoke(UnitOfWork& work, contracts::KeyStatus to,
                                                                     std::int64_t at);
  // The private material and its wrapped key dropped for good; stored status `destroyed`.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> destroy(UnitOfWork& work, std::int64_t at);

  storage::rows::KeyRecordRow row;
  contracts::KeyPurpose purpose{};
  contracts::Algorithm algorithm{};
  contracts::KeyStatus status{};  // as stored
  contracts::ExportPolicy export_policy{};
  contracts::UsagePolicy usage_policy;

 private:
  // Applies `edit` to a copy, sets the status, bumps the version and stores it resealed;
  // only once it is stored do `row` and `status` hold the result.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> store_as(
      UnitOfWork& work, contracts::KeyStatus to, const std::function<void(storage::rows::KeyRecordRow&)>& edit);
};

// A key's record together with its decrypted private material; the material is zeroed
// when this is dropped.
struct PrivateKey {
  KeyRecord record;
  crypto::material::KeyMaterial material;
};

}  // namespace tarnwell::core
