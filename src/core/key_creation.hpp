// The one routine that stores a new key: generation, import, rotation and the vault's own
// identity key all go through it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/policy.hpp"
#include "tarnwell/crypto/material.hpp"
#include "tarnwell/storage/rows.hpp"

namespace tarnwell::core {

class UnitOfWork;

// Everything that makes a new key record, apart from the vault it goes into.
struct NewKey {
  std::string_view label;
  std::optional<std::string_view> description;
  const crypto::material::KeyMaterial& material;
  contracts::KeyPurpose purpose{};
  contracts::ExportPolicy export_policy{};
  const contracts::UsagePolicy& usage_policy;
  std::optional<std::int64_t> expires_at;
  contracts::KeyOrigin origin{};
  std::optional<std::string_view> supersedes_key_id;
  std::int64_t created_at = 0;
};

// Stores a new key inside `work` (which needs keys): a fresh key-encryption key for its
// private material, the label and description sealed, the record sealed. Errors:
// AlgorithmPurposeMismatch; DuplicatePrivateKey for a fingerprint already in the vault.
[[nodiscard]] std::expected<storage::rows::KeyRecordRow, contracts::TarnwellError> insert_new_key(UnitOfWork& work,
                                                                                                 const NewKey& key);

}  // namespace tarnwell::core
