#include "import_reader.hpp"

#include <fmt/format.h>

#include "key_package.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/pem_text.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::TarnwellError;
using crypto::material::KeyMaterial;

namespace {

constexpr std::string_view k_pem_private_key = "PRIVATE KEY";

TarnwellError invalid(std::string message) { return TarnwellError::make(ErrorCode::ImportInvalid, std::move(message)); }

// The DER inside a PKCS#8 PEM text, read with the whole frame required.
std::expected<crypto::SecretBytes, TarnwellError> pem_private_key(std::string_view text) {
  TW_TRY_ASSIGN(PemDocument pem, read_pem(text, PemFrame::Whole));
  if (pem.label != k_pem_private_key) {
    return std::unexpected(invalid(fmt::format(
        "unsupported PEM label '{}' \u2014 only PKCS#8 'PRIVATE KEY' is accepted in this build", pem.label)));
  }
  return std::move(pem.der);
}

// Encryption purposes take agreement keys; openpgp_encryption is planned, yet what it
// would hold is an encryption key too, so it reads DER the same way.
bool reads_agreement_keys(KeyPurpose purpose) {
  return contracts::purpose_class(purpose) == contracts::PurposeClass::Agreement ||
         purpose == KeyPurpose::OpenpgpEncryption;
}

// PKCS#8 DER read by the candidate algorithms of `purpose`, first reader wins.
std::expected<KeyMaterial, TarnwellError> read_pkcs8(std::span<const std::uint8_t> der, KeyPurpose purpose) {
  if (reads_agreement_keys(purpose)) {
    if (auto pair = crypto::agree::AgreementKeypair::from_private_bytes(crypto::KeyAlgorithm::EcdhP256, der)) {
      return KeyMaterial(std::move(*pair));
    }
  } else {
    for (const crypto::KeyAlgorithm algorithm : {crypto::KeyAlgorithm::Ed25519, crypto::KeyAlgorithm::EcdsaP256}) {
      if (auto pair = crypto::sign::SigningKeypair::from_pkcs8_der(algorithm, der)) {
        return KeyMaterial(std::move(*pair));
      }
    }
  }
  return std::unexpected(invalid(
      "not a supported key format (PKCS#8 Ed25519/P-256, or a Tarnwell encrypted package; X25519 imports arrive "
      "via package only)"));
}

}  // namespace

std::expected<KeyMaterial, TarnwellError> read_import(std::span<const std::uint8_t> bytes,
                                                      std::optional<std::string_view> package_passphrase,
                                                      KeyPurpose purpose) {
  if (auto packaged = package::open(bytes, package_passphrase)) {
    return std::move(*packaged);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (opens_as_pem(text)) {
    TW_TRY_ASSIGN(const crypto::SecretBytes der, pem_private_key(text));
    return read_pkcs8(crypto::as_span(der), purpose);
  }
  return read_pkcs8(bytes, purpose);
}

}  // namespace tarnwell::core
