// The associated data that binds every wrapped key and sealed field of a vault to its
// place: a value moved to another vault, key, field or envelope no longer opens. The names
// and values are stored in no column but enter every ciphertext: never change them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/contracts/vault_state.hpp"

namespace tarnwell::core::aad {

using Bytes = std::vector<std::uint8_t>;

// The vault master key wrapped under the passphrase key in one unlock envelope.
[[nodiscard]] Bytes envelope(std::string_view vault_id, std::string_view envelope_id);
// A domain key wrapped under the vault master key.
[[nodiscard]] Bytes domain_key(std::string_view vault_id, contracts::Domain domain);
// A key's private material record sealed under its own key-encryption key.
[[nodiscard]] Bytes private_material(std::string_view vault_id, std::string_view key_id, contracts::KeyPurpose purpose,
                                     contracts::Algorithm algorithm);
// A key's key-encryption key wrapped under the private_keys domain key.
[[nodiscard]] Bytes pkek(std::string_view vault_id, std::string_view key_id);
// A key's label and description sealed under the key_metadata domain key.
[[nodiscard]] Bytes label(std::string_view vault_id, std::string_view key_id);
[[nodiscard]] Bytes description(std::string_view vault_id, std::string_view key_id);

}  // namespace tarnwell::core::aad
