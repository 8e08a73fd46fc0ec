// Security-health findings: passphrase envelopes derived below the recommendation, and
// keys that need attention. Reads only (the listing may store an expiry).
#include <fmt/format.h>

#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/kdf.hpp"

namespace tarnwell::core {

using contracts::KeyStatus;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

namespace {

// A key this old that has never signed is probably not needed.
constexpr std::int64_t k_unused_seconds = 90 * 86'400;

// One cost under its recommended value is enough, and a higher value elsewhere does not make up
// for it: doubled memory with a t_cost one too low still counts as below. Equal costs pass.
bool below_recommendation(const crypto::kdf::KdfParams& params) {
  const crypto::kdf::KdfParams recommended = crypto::kdf::KdfParams::recommended();
  return params.m_cost_kib < recommended.m_cost_kib || params.t_cost < recommended.t_cost ||
         params.parallelism < recommended.parallelism;
}

// Gives at most one finding per key, chosen by the effective status in the view. A key that is
// expiring and has also never signed is therefore reported as expiring alone.
std::optional<HealthFinding> key_finding(const KeyView& key, std::int64_t now) {
  const auto finding = [&](std::string code, std::string message) {
    return HealthFinding{std::move(code), std::move(message), key.id};
  };
  switch (key.status) {
    case KeyStatus::Expiring: return finding("key_expiring", "key expires within 30 days \u2014 rotate soon");
    case KeyStatus::Expired: return finding("key_expired", "key has expired \u2014 rotate it");
    // Both statuses ask the same question, and the finding goes away once the private material is
    // gone.
    case KeyStatus::Revoked:
    case KeyStatus::Compromised:
      if (key.has_private_material) {
        return finding("revoked_key_not_destroyed",
                       "revoked key still holds private material \u2014 destroy it once history no longer needs it");
      }
      return std::nullopt;
    case KeyStatus::Active:
      // The comparison is strict: at an age of exactly 7,776,000 seconds (90 days) there is no
      // finding, one second later there is. Any last_used_at, however old, rules it out.
      if (!key.last_used_at.has_value() && now - key.created_at > k_unused_seconds) {
        return finding("key_unused_90d", "key has never been used in 90 days \u2014 consider revoking it");
      }
      return std::nullopt;
    // Named one by one instead of under a default, so that a compiler's switch warning can point
    // out a status added later.
    case KeyStatus::Pending:
    case KeyStatus::Rotating:
    case KeyStatus::Retired:
    case KeyStatus::Destroyed: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Envelope findings come before key findings, which keep the order of list_keys(). An error from
// the vault row, the envelopes or the listing ends the call, and findings gathered so far are
// dropped.
std::expected<std::vector<HealthFinding>, TarnwellError> Vault::health() {
  TW_TRY_ASSIGN(const rows::VaultRow& vault, require_vault());
  TW_TRY_ASSIGN(const std::vector<rows::EnvelopeRow> envelopes,
                map_error(rows::active_envelopes(m_store.connection(), vault.id, "passphrase"), from_storage));
  std::vector<HealthFinding> findings;
  for (const rows::EnvelopeRow& envelope : envelopes) {
    const auto params = crypto::kdf::KdfParams::from_json(envelope.kdf_params);
    // Parameters that cannot be parsed give no finding and do not fail the call.
    if (params.has_value() && below_recommendation(*params)) {
      findings.push_back({"kdf_upgrade_available",
                          fmt::format("passphrase envelope {} uses Argon2id below the current recommendation \u2014 "
                                      "change the passphrase to upgrade",
                                      envelope.id),
                          std::nullopt});
    }
  }
  // Read once, so that the age of every key is measured against the same second.
  const std::int64_t now = crypto::hash::now_unix();
  TW_TRY_ASSIGN(const std::vector<KeyView> keys, list_keys());
  for (const KeyView& key : keys) {
    if (auto finding = key_finding(key, now)) {
      findings.push_back(std::move(*finding));
    }
  }
  return findings;
}

}  // namespace tarnwell::core
