#include "tarnwell/core/unlocked_keys.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwell::core {

void UnlockedKeys::set_domain(contracts::Domain domain, crypto::Key32 key) {
  m_keys->domains[static_cast<std::size_t>(domain)].emplace(std::move(key));
}

std::expected<std::reference_wrapper<const crypto::Key32>, contracts::TarnwellError> UnlockedKeys::domain(
    contracts::Domain domain) const {
  const auto& slot = m_keys->domains[static_cast<std::size_t>(domain)];
  if (!slot.has_value()) {
    return std::unexpected(contracts::TarnwellError::make(
        contracts::ErrorCode::CryptoFailure, fmt::format("domain key missing: {}", contracts::to_wire(domain))));
  }
  return std::cref(*slot);
}

bool UnlockedKeys::complete() const {
  return std::ranges::all_of(m_keys->domains, [](const auto& slot) { return slot.has_value(); });
}

}  // namespace tarnwell::core
