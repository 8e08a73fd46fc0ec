/*
 * Builds errors as a kind plus one string, which display() joins into a message by choosing the
 * prefix for the kind.
 */
#include "tarnwell/storage/storage_error.hpp"

#include <fmt/format.h>

namespace tarnwell::storage {

StorageError StorageError::sqlite(std::string text) { return StorageError(Kind::Sqlite, std::move(text)); }

StorageError StorageError::migration(std::int64_t version) {
  // The number is stored as decimal text, so version 7 displays as "migration failed at version
  // 7".
  return StorageError(Kind::Migration, std::to_string(version));
}

StorageError StorageError::constraint(std::string text) { return StorageError(Kind::Constraint, std::move(text)); }

StorageError StorageError::not_found(std::string what) { return StorageError(Kind::NotFound, std::move(what)); }

std::string StorageError::display() const {
  switch (m_kind) {
    case Kind::Sqlite: return fmt::format("database error: {}", m_text);
    case Kind::Migration: return fmt::format("migration failed at version {}", m_text);
    case Kind::Constraint: return fmt::format("constraint violated: {}", m_text);
    case Kind::NotFound: return fmt::format("row not found: {}", m_text);
  }
  // Reached only when m_kind matches none of the cases above.
  return {};
}

}  // namespace tarnwell::storage
