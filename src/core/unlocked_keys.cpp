/*
 * Keeps an optional key slot for each domain, indexed by the enum's numeric value, and reports an
 * empty slot as an error.
 */
#include "tarnwell/core/unlocked_keys.hpp"

#include <fmt/format.h>


namespace tarnwell::core {

void UnlockedKeys::set_domain(contracts::Domain domain, crypto::Key32 key) {
  // Setting a domain twice keeps the last key.
  m_keys->domains[static_cast<std::size_t>(domain)].emplace(std::move(key));
}

std::expected<std::reference_wrapper<const crypto::Key32>, contracts::TarnwellError> UnlockedKeys::domain(
    contracts::Domain domain) const {
  const auto& slot = m_keys->domains[static_cast<std::size_t>(domain)];
  if (!slot.has_value()) {
    return std::unexpected(contracts::TarnwellError::make(
        contracts::ErrorCode::CryptoFailure, fmt::format("domain key missing: {}", contracts::to_wire(domain))));
  }
  // The caller only borrows the key, which stays in m_keys.
  return std::cref(*slot);
}

std::optional<contracts::Domain> UnlockedKeys::first_missing() const {
  for (const contracts::Domain domain : contracts::all_domains()) {
    if (!m_keys->domains[static_cast<std::size_t>(domain)].has_value()) {
      return domain;
    }
  }
  // Reached when each domain listed by all_domains() has its key.
  return std::nullopt;
}

}  // namespace tarnwell::core
