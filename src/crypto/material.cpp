/*
 * Turns keys into bytes and back, for public keys on their own and for whole key pairs. Both
 * classes hold a variant of a signing and an agreement key, and is_signing_algorithm picks the
 * branch whenever one is built. A private record is one JSON object with version, algorithm name
 * and base64 key; to_bytes writes it and from_bytes reads it, so the two must change together.
 * Private bytes travel in SecretBytes at each step, and failures come back as CryptoError values.
 */
#include "tarnwell/crypto/material.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "json_record.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/crypto/base64.hpp"

namespace tarnwell::crypto::material {
namespace {

// Stored inside sealed key records and export packages: the version and the member
// names must never change.
constexpr std::uint8_t k_record_version = 1;

void append(SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The view borrows the bytes, so it must not outlive them. It makes no copy of the secret.
std::string_view as_text(const SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// ---- PublicKeyMaterial ----

std::expected<PublicKeyMaterial, CryptoError> PublicKeyMaterial::from_canonical_bytes(
    KeyAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
  // The algorithm comes from the caller's record, not from the bytes: a P-256 key has the same
  // canonical bytes for signing and for agreement, so they alone cannot decide.
  if (is_signing_algorithm(algorithm)) {
    TW_TRY_ASSIGN(sign::PublicSigningKey key, sign::PublicSigningKey::from_spki_der(bytes));
    // The parser finds the algorithm from the DER itself, so an Ed25519 key recorded as ECDSA
    // P-256 parses and is refused only here.
    if (key.algorithm() != algorithm) {
      return std::unexpected(CryptoError::unsupported("public key algorithm does not match record"));
    }
    return PublicKeyMaterial(std::move(key));
  }
  TW_TRY_ASSIGN(agree::PublicAgreementKey key, agree::PublicAgreementKey::from_canonical_bytes(algorithm, bytes));
  return PublicKeyMaterial(std::move(key));
}

KeyAlgorithm PublicKeyMaterial::algorithm() const {
  return std::visit([](const auto& key) { return key.algorithm(); }, m_key);
}

std::expected<std::vector<std::uint8_t>, CryptoError> PublicKeyMaterial::to_canonical_bytes() const {
  if (const auto* key = signing_key()) {
    return key->to_spki_der();
  }
  // A null signing_key() means the variant holds the agreement key; std::get would throw on a
  // mismatch.
  return std::get<agree::PublicAgreementKey>(m_key).to_canonical_bytes();
}

std::expected<std::string, CryptoError> PublicKeyMaterial::fingerprint() const {
  return std::visit([](const auto& key) { return key.fingerprint(); }, m_key);
}

// ---- KeyMaterial ----

std::expected<KeyMaterial, CryptoError> KeyMaterial::generate(KeyAlgorithm algorithm) {
  if (is_signing_algorithm(algorithm)) {
    TW_TRY_ASSIGN(sign::SigningKeypair pair, sign::SigningKeypair::generate(algorithm));
    return KeyMaterial(std::move(pair));
  }
  TW_TRY_ASSIGN(agree::AgreementKeypair pair, agree::AgreementKeypair::generate(algorithm));
  return KeyMaterial(std::move(pair));
}

KeyAlgorithm KeyMaterial::algorithm() const {
  return std::visit([](const auto& pair) { return pair.algorithm(); }, m_key);
}

PublicKeyMaterial KeyMaterial::public_key() const {
  // Both alternatives are wrapped in PublicKeyMaterial because std::visit needs one return type
  // for all of them.
  return std::visit([](const auto& pair) { return PublicKeyMaterial(pair.public_key()); }, m_key);
}

// The reference points into m_key, so it is valid only while this KeyMaterial lives and is not
// moved from or assigned to.
std::expected<std::reference_wrapper<const sign::SigningKeypair>, CryptoError> KeyMaterial::as_signing() const {
  if (const auto* pair = std::get_if<sign::SigningKeypair>(&m_key)) {
    return std::cref(*pair);
  }
  return std::unexpected(CryptoError::unsupported("agreement key cannot sign"));
}

std::expected<SecretBytes, CryptoError> KeyMaterial::to_bytes() const {
  // Declared before the branch so that both key kinds fill the same buffer and share the encoding
  // below.
  SecretBytes priv;
  if (const auto* pair = std::get_if<sign::SigningKeypair>(&m_key)) {
    TW_TRY_ASSIGN(priv, pair->to_pkcs8_der());
  } else {
    TW_TRY_ASSIGN(priv, std::get<agree::AgreementKeypair>(m_key).to_private_bytes());
  }
  const SecretBytes encoded = base64::encode_secret(as_span(priv));
  const std::string_view name = algorithm_name(algorithm());

  // Written by hand: the algorithm names and base64 need no escaping, and the text never
  // passes through a buffer that is not zeroed. The writer therefore cannot fail.
  SecretBytes json;
  // The fixed text takes 14 + 10 + 2 = 26 bytes, so 32 leaves room and the appends never
  // reallocate while the secret is being written.
  json.reserve(32 + name.size() + encoded.size());
  append(json, R"({"v":1,"alg":")");
  append(json, name);
  append(json, R"(","priv":")");
  json.insert(json.end(), encoded.begin(), encoded.end());
  append(json, R"("})");
  static_assert(k_record_version == 1, "the record text above writes version 1");
  return json;
}

std::expected<KeyMaterial, CryptoError> KeyMaterial::from_bytes(std::span<const std::uint8_t> bytes) {
  // Checked before any parsing, so an oversized input costs no work. A record of exactly the cap
  // is accepted.
  if (bytes.size() > k_max_record_bytes) {
    return std::unexpected(CryptoError::invalid_format("material exceeds size cap"));
  }
  // The priv text goes from `bytes` into the SecretText slot and nowhere else; the slots,
  // and with them the text, are wiped on every return below.
  std::array<json_record::Slot, 3> slots{json_record::Slot("v", json_record::Kind::Byte),
                                         json_record::Slot("alg", json_record::Kind::Text),
                                         json_record::Slot("priv", json_record::Kind::SecretText)};
  // A version written -0 is the integer 0: an unknown version, not an unreadable record.
  slots[0].negative_zero = json_record::NegativeZero::ReadAsZero;
  const std::string_view document(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!json_record::read(document, slots).has_value()) {
    // The reader's description names positions only, but this record says nothing more.
    return std::unexpected(CryptoError::invalid_format("material parse"));
  }
  // The slots are read by position, so these indexes must follow the order of the array above.
  const std::uint32_t version = slots[0].number;
  const std::string& algorithm_text = slots[1].text;
  // The version is judged before the other fields, so a record of another version is reported as
  // such even if its algorithm name is unknown too.
  if (version != k_record_version) {
    return std::unexpected(CryptoError::invalid_format("unknown material version " + std::to_string(version)));
  }
  const auto algorithm = algorithm_from_name(algorithm_text);
  if (!algorithm) {
    return std::unexpected(CryptoError::invalid_format("unknown algorithm " + algorithm_text));
  }
  const auto priv = base64::decode_secret(as_text(slots[2].secret));
  if (!priv) {
    return std::unexpected(CryptoError::invalid_format("material base64"));
  }
  // The recorded name selects the parser, which also receives the algorithm and can refuse key
  // bytes of another kind.
  if (is_signing_algorithm(*algorithm)) {
    TW_TRY_ASSIGN(sign::SigningKeypair pair, sign::SigningKeypair::from_pkcs8_der(*algorithm, as_span(*priv)));
    return KeyMaterial(std::move(pair));
  }
  TW_TRY_ASSIGN(agree::AgreementKeypair pair, agree::AgreementKeypair::from_private_bytes(*algorithm, as_span(*priv)));
  return KeyMaterial(std::move(pair));
}

}  // namespace tarnwell::crypto::material
