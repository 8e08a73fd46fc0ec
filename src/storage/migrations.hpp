// The numbered schema migrations of the vault file. Private to the storage library.
#pragma once

#include <expected>

#include "tarnwell/storage/store.hpp"

namespace tarnwell::storage {

// Creates the bookkeeping table if needed and applies every migration not yet recorded,
// each together with its bookkeeping row in one transaction.
[[nodiscard]] std::expected<void, StorageError> apply_migrations(Connection conn);

}  // namespace tarnwell::storage
