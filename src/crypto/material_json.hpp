// The JSON reader of MaterialOnDisk. It is our own rather than the general JSON library's
// because the priv text must never sit in memory that is released without being zeroed:
// the library's lexer keeps every token in growing buffers of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::material {

struct MaterialFields {
  std::uint8_t version = 0;
  std::string algorithm;
  SecretBytes priv;  // the unescaped priv text
};

// Exactly one JSON object (RFC 8259, UTF-8), followed at most by spaces, tabs, line feeds
// and carriage returns, with the members v (an integer 0 to 255), alg and priv (strings),
// each exactly once, in any order; other members are checked for well-formedness and
// skipped. nullopt for anything else.
[[nodiscard]] std::optional<MaterialFields> read_material_json(std::span<const std::uint8_t> document);

}  // namespace tarnwell::crypto::material
