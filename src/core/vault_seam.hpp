// The seam through which the core's own tests and the benchmarks reach the Vault's
// building blocks (its row, its key set, its unit of work, the key lookup, raw event
// appends). Nothing in the program includes it: a command sees only Vault's public section.
#pragma once

#include <expected>
#include <functional>

#include "key_record.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/core/vault.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

struct VaultSeam {
  // The vault row as last read or written by `vault`; a defect to ask of an empty file.
  static const storage::rows::VaultRow& row(const Vault& vault) {
    TW_INVARIANT(vault.m_row.has_value(), "the seam was asked for the row of an empty file");
    return *vault.m_row;
  }
  // The unlocked key set, or null when the vault holds none.
  static const UnlockedKeys* key_set(const Vault& vault) { return vault.m_keys.has_value() ? &*vault.m_keys : nullptr; }
  // The unlocked key set of a vault known to be unlocked.
  static const UnlockedKeys& keys(const Vault& vault) {
    TW_INVARIANT(vault.m_keys.has_value(), "the seam was asked for the keys of a locked vault");
    return *vault.m_keys;
  }
  static storage::Connection connection(const Vault& vault) { return vault.m_store.connection(); }

  static auto require_vault(const Vault& vault) { return vault.require_vault(); }
  static auto require_unlocked(const Vault& vault) { return vault.require_unlocked(); }
  static auto begin_work(Vault& vault) { return vault.begin_work(); }
  static auto finish(Vault& vault, UnitOfWork&& work) { return vault.finish(std::move(work)); }
  static auto record_event(Vault& vault, AuditEventType type, const EventDetails& details) {
    return vault.record_event(type, details);
  }
  static auto audit_checkpoint(Vault& vault) { return vault.audit_checkpoint(); }
  static auto find_key(const Vault& vault, const KeyRef& ref) { return vault.find_key(ref); }
  static auto key_view(Vault& vault, KeyRecord record) { return vault.key_view(std::move(record)); }
  static auto load_private_material(Vault& vault, const KeyRef& ref) { return vault.load_private_material(ref); }
};

}  // namespace tarnwell::core
