#include "import_reader.hpp"

#include <fmt/format.h>

#include "key_package.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/contracts/utf8.hpp"
#include "tarnwell/crypto/base64.hpp"

namespace tarnwell::core {

using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::TarnwellError;
using crypto::material::KeyMaterial;

namespace {

constexpr std::string_view k_pem_begin = "-----BEGIN";
constexpr std::string_view k_pem_private_key = "PRIVATE KEY";

TarnwellError invalid(std::string message) { return TarnwellError::make(ErrorCode::ImportInvalid, std::move(message)); }

bool is_pem_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The DER inside a PKCS#8 PEM text that begins with "-----BEGIN". The decoded body is a
// private key, so it and the joined base64 live in zeroing memory.
std::expected<crypto::SecretBytes, TarnwellError> pem_private_key(std::string_view text) {
  if (!contracts::is_valid_utf8(text)) {
    return std::unexpected(invalid("PEM is not UTF-8"));
  }
  constexpr std::string_view open = "-----BEGIN ";
  constexpr std::string_view dashes = "-----";
  const std::size_t label_end = text.starts_with(open) ? text.find(dashes, open.size()) : std::string_view::npos;
  if (label_end == std::string_view::npos) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
  }
  const std::string_view label = text.substr(open.size(), label_end - open.size());
  if (label.empty() || label.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
  }
  const std::size_t body_start = label_end + dashes.size();
  const std::size_t body_end = text.find(fmt::format("-----END {}-----", label), body_start);
  if (body_end == std::string_view::npos) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportInvalid));
  }
  crypto::SecretBytes joined;
  joined.reserve(body_end - body_start);
  for (const char c : text.substr(body_start, body_end - body_start)) {
    if (!is_pem_space(c)) {
      joined.push_back(static_cast<std::uint8_t>(c));
    }
  }
  auto der = crypto::base64::decode_secret(std::string_view(reinterpret_cast<const char*>(joined.data()), joined.size()));
  if (!der.has_value()) {
    return std::unexpected(invalid("PEM body is not valid base64"));
  }
  if (label != k_pem_private_key) {
    return std::unexpected(invalid(fmt::format(
        "unsupported PEM label '{}' \u2014 only PKCS#8 'PRIVATE KEY' is accepted in this build", label)));
  }
  return std::move(*der);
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
  if (text.starts_with(k_pem_begin)) {
    TW_TRY_ASSIGN(const crypto::SecretBytes der, pem_private_key(text));
    return read_pkcs8(crypto::as_span(der), purpose);
  }
  return read_pkcs8(bytes, purpose);
}

}  // namespace tarnwell::core
