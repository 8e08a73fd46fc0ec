/*
 * Builds the associated data for each kind of sealed value as a list of name and value pairs
 * passed to crypto::aad::context. Each list starts with the vault id, adds what tells the value
 * apart, and ends with the constant "v" pair.
 */
#include "associated_data.hpp"

#include "tarnwell/crypto/aad.hpp"

namespace tarnwell::core::aad {

Bytes envelope(std::string_view vault_id, std::string_view envelope_id) {
  return crypto::aad::context({{"vault", vault_id}, {"envelope", envelope_id}, {"kind", "passphrase"}, {"v", "1"}});
}

Bytes domain_key(std::string_view vault_id, contracts::Domain domain) {
  return crypto::aad::context({{"vault", vault_id}, {"domain", contracts::to_wire(domain)}, {"v", "1"}});
}

// Purpose and algorithm are bound too, so a record whose stored purpose is changed no longer
// yields the data it was sealed with.
Bytes private_material(std::string_view vault_id, std::string_view key_id, contracts::KeyPurpose purpose,
                       contracts::Algorithm algorithm) {
  return crypto::aad::context({{"vault", vault_id},
                               {"key", key_id},
                               {"field", "private"},
                               {"purpose", contracts::to_wire(purpose)},
                               {"alg", contracts::to_wire(algorithm)},
                               {"v", "1"}});
}

Bytes pkek(std::string_view vault_id, std::string_view key_id) {
  return crypto::aad::context({{"vault", vault_id}, {"key", key_id}, {"kind", "pkek_wrap"}, {"v", "1"}});
}

// Differs from description only in the "field" value, which keeps a key's two texts from being
// swapped.
Bytes label(std::string_view vault_id, std::string_view key_id) {
  return crypto::aad::context({{"vault", vault_id}, {"key", key_id}, {"field", "label"}, {"v", "1"}});
}

Bytes description(std::string_view vault_id, std::string_view key_id) {
  return crypto::aad::context({{"vault", vault_id}, {"key", key_id}, {"field", "description"}, {"v", "1"}});
}

}  // namespace tarnwell::core::aad
