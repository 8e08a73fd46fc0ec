// The keys an unlocked vault holds: the vault master key and the current key of each
// domain. All are Key32 values on pages of their own, locked out of swap where the
// system's limit allows and left out of core dumps, and zeroed when this set is dropped.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/vault_state.hpp"
#include "tarnwell/crypto/key32.hpp"
#include "tarnwell/crypto/locked_memory.hpp"

namespace tarnwell::core {

class UnlockedKeys final {
 public:
  explicit UnlockedKeys(crypto::Key32 master) : m_keys(crypto::Locked<Keys>::make(std::move(master))) {}
  UnlockedKeys(const UnlockedKeys&) = delete;
  UnlockedKeys& operator=(const UnlockedKeys&) = delete;
  UnlockedKeys(UnlockedKeys&&) noexcept = default;
  UnlockedKeys& operator=(UnlockedKeys&&) noexcept = default;
  ~UnlockedKeys() = default;

  [[nodiscard]] const crypto::Key32& master() const { return m_keys->master; }
  // Replaces the domain's key (the old one is zeroed).
  void set_domain(contracts::Domain domain, crypto::Key32 key);
  // The domain's key, or CryptoFailure "domain key missing: <domain>".
  [[nodiscard]] std::expected<std::reference_wrapper<const crypto::Key32>, contracts::TarnwellError> domain(
      contracts::Domain domain) const;
  // The first domain, in the order of all_domains(), that has no key; none when all ten do.
  [[nodiscard]] std::optional<contracts::Domain> first_missing() const;
  // True when the keys sit in locked memory; false when RLIMIT_MEMLOCK did not allow it.
  [[nodiscard]] bool in_locked_memory() const { return m_keys.locked(); }

 private:
  struct Keys {
    explicit Keys(crypto::Key32 m) : master(std::move(m)) {}
    crypto::Key32 master;
    std::array<std::optional<crypto::Key32>, contracts::k_domain_count> domains;
  };
  crypto::Locked<Keys> m_keys;
};

}  // namespace tarnwell::core
