// The storage library's error: four kinds, each with a fixed display text.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwell::storage {

class StorageError final {
 public:
  enum class Kind : std::uint8_t {
    Sqlite,      // any engine or row-mapping failure not listed below
    Migration,   // a schema migration could not be applied
    Constraint,  // inserting a key record violated a constraint
    NotFound,    // an update changed no row
  };

  // `text` is the engine's or driver's own description.
  [[nodiscard]] static StorageError sqlite(std::string text);
  [[nodiscard]] static StorageError migration(std::int64_t version);
  // `text` is the sentence the row layer chose for the violated constraint.
  [[nodiscard]] static StorageError constraint(std::string text);
  // `what` names the missing row ("vault vlt_…", "key record key_…").
  [[nodiscard]] static StorageError not_found(std::string what);

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The kind's own text: the engine's description, the constraint sentence or the missing
  // row; for a migration, the version in decimal.
  [[nodiscard]] const std::string& text() const { return m_text; }
  // "database error: …", "migration failed at version …", "constraint violated: …",
  // "row not found: …".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const StorageError&, const StorageError&) = default;

 private:
  StorageError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  Kind m_kind;
  std::string m_text;
};

}  // namespace tarnwell::storage
