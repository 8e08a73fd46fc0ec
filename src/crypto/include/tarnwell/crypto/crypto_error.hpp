// The toolkit's one error type: a closed set of kinds, three of which carry a detail text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tarnwell::crypto {

class CryptoError final {
 public:
  enum class Kind : std::uint8_t {
    KeyDerivation,     // the Argon2id computation itself failed
    Encryption,        // the cipher failed while sealing
    Integrity,         // authenticated decryption failed: wrong key or tampered data
    InvalidFormat,     // a stored or imported encoding is unreadable (detail says why)
    InvalidParameter,  // an argument is outside its accepted range (detail says which)
    BadSignature,      // a signature did not verify, for whatever reason
    DegenerateKey,     // key agreement produced or met a degenerate value
    Unsupported,       // an algorithm or form this build cannot handle (detail says which)
  };

  [[nodiscard]] static CryptoError key_derivation() { return CryptoError(Kind::KeyDerivation, {}); }
  [[nodiscard]] static CryptoError encryption() { return CryptoError(Kind::Encryption, {}); }
  [[nodiscard]] static CryptoError integrity() { return CryptoError(Kind::Integrity, {}); }
  [[nodiscard]] static CryptoError invalid_format(std::string detail) {
    return CryptoError(Kind::InvalidFormat, std::move(detail));
  }
  [[nodiscard]] static CryptoError invalid_parameter(std::string detail) {
    return CryptoError(Kind::InvalidParameter, std::move(detail));
  }
  [[nodiscard]] static CryptoError bad_signature() { return CryptoError(Kind::BadSignature, {}); }
  [[nodiscard]] static CryptoError degenerate_key() { return CryptoError(Kind::DegenerateKey, {}); }
  [[nodiscard]] static CryptoError unsupported(std::string detail) {
    return CryptoError(Kind::Unsupported, std::move(detail));
  }

  [[nodiscard]] Kind kind() const { return m_kind; }
  // Empty for the kinds that carry no detail.
  [[nodiscard]] const std::string& detail() const { return m_detail; }
  // One line for diagnostics: the kind in words, with the detail where there is one
  // ("invalid format: bad nonce length"). Never contains secret material.
  [[nodiscard]] std::string describe() const {
    switch (m_kind) {
      case Kind::KeyDerivation:
        return "key derivation failed";
      case Kind::Encryption:
        return "encryption failed";
      case Kind::Integrity:
        return "integrity check failed: wrong key or tampered data";
      case Kind::InvalidFormat:
        return "invalid format: " + m_detail;
      case Kind::InvalidParameter:
        return "invalid parameter: " + m_detail;
      case Kind::BadSignature:
        return "signature verification failed";
      case Kind::DegenerateKey:
        return "key agreement rejected a degenerate peer key";
      case Kind::Unsupported:
        return m_detail;
    }
    return m_detail;
  }

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  CryptoError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
  Kind m_kind;
  std::string m_detail;
};

}  // namespace tarnwell::crypto
