// The one way to a key's private material: unlock gate, record seal, status gate, then
// decryption and the checks that the material is the one its record describes.
#include "associated_data.hpp"
#include "key_record.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/key_wrap.hpp"
#include "toolkit_names.hpp"

namespace tarnwell::core {

using contracts::Domain;
using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
namespace rows = storage::rows;

std::expected<PrivateKey, TarnwellError> Vault::load_private_material(const KeyRef& ref) {
  TW_TRY_ASSIGN(const UnlockedKeys& keys, require_unlocked());
  TW_TRY_ASSIGN(KeyRecord record, find_key(ref));
  TW_TRY_ASSIGN(const contracts::KeyStatus status, refresh_status(record));
  TW_TRY(contracts::check_status_gate(status));
  const rows::KeyRecordRow& r = record.row;
  if (!r.private_key_ct.has_value() || !r.pkek_wrapped.has_value()) {
    return std::unexpected(
        TarnwellError::make(ErrorCode::KeyDestroyed, "private material is not present for this key"));
  }

  TW_TRY_ASSIGN(const auto private_keys, keys.domain(Domain::PrivateKeys));
  TW_TRY_ASSIGN(const crypto::keys::WrappedKey wrapped,
                map_error(crypto::keys::wrapped_from_bytes(*r.pkek_wrapped), from_crypto));
  TW_TRY_ASSIGN(const crypto::Key32 pkek,
                map_error(crypto::keys::unwrap_key(private_keys.get(), wrapped, aad::pkek(r.vault_id, r.id)),
                          from_crypto));
  TW_TRY_ASSIGN(const crypto::aead::SealedBlob sealed,
                map_error(crypto::aead::sealed_from_bytes(*r.private_key_ct), from_crypto));
  TW_TRY_ASSIGN(const crypto::SecretBytes bytes,
                map_error(crypto::aead::open(pkek, aad::private_material(r.vault_id, r.id, record.purpose,
                                                                         record.algorithm),
                                             sealed),
                          from_crypto));
  TW_TRY_ASSIGN(crypto::material::KeyMaterial material,
                map_error(crypto::material::KeyMaterial::from_bytes(crypto::as_span(bytes)), from_crypto));

  if (from_toolkit(material.algorithm()) != record.algorithm) {
    return std::unexpected(TarnwellError::make(ErrorCode::CryptoFailure,
                                               "stored material algorithm does not match record \u2014 possible "
                                               "tampering"));
  }
  const auto mismatch = [] {
    return std::unexpected(TarnwellError::make(
        ErrorCode::CryptoFailure,
        "stored public key does not match the private key it claims to accompany \u2014 record tampering"));
  };
  TW_TRY_ASSIGN(const std::vector<std::uint8_t> public_bytes,
                map_error(material.public_key().to_canonical_bytes(), from_crypto));
  if (public_bytes != r.public_key ||
      crypto::hash::fingerprint(to_wire(record.algorithm), public_bytes) != r.fingerprint) {
    return mismatch();
  }
  return PrivateKey{std::move(record), std::move(material)};
}

}  // namespace tarnwell::core
