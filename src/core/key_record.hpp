// A stored key with its names and policy parsed once, and the transitions of its life.
// Every transition stores the record at its next version under a fresh record seal inside
// the caller's unit of work, so no change of status can skip either.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/policy.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/material.hpp"
#include "tarnwell/storage/rows.hpp"

namespace tarnwell::core {

class UnitOfWork;

// The stored names of a key, parsed.
struct KeyNames {
  contracts::KeyPurpose purpose{};
  contracts::Algorithm algorithm{};
  contracts::KeyStatus status{};  // as stored
  contracts::ExportPolicy export_policy{};
};

// Parses purpose, algorithm, status and export policy as stored, failing at the first that
// is unknown with the errors KeyRecord::parse names.
[[nodiscard]] std::expected<KeyNames, contracts::TarnwellError> parse_key_names(std::string_view purpose,
                                                                                std::string_view algorithm,
                                                                                std::string_view status,
                                                                                std::string_view export_policy);
// Parses a stored usage policy: Internal "unparseable usage policy in store" when it fails.
[[nodiscard]] std::expected<contracts::UsagePolicy, contracts::TarnwellError> parse_usage_policy(
    std::string_view text);

// The status as readers see it at `now` of a key stored as `stored` with expiry `expires_at`:
// expiring within 30 days of the expiry, expired once it has passed; nothing is stored.
[[nodiscard]] contracts::KeyStatus effective_status(contracts::KeyStatus stored,
                                                   const std::optional<std::int64_t>& expires_at, std::int64_t now);
// True while a stored status is one that an expiry overtakes (active or expiring).
[[nodiscard]] bool may_expire(contracts::KeyStatus stored);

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
