// An independent check of a signature bundle with the openssl command, which knows nothing
// of this program: the bundle's signature over the framed message, against the key's
// SubjectPublicKeyInfo as stored in the vault.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell::e2e {

// Whether the openssl command can be run.
[[nodiscard]] bool have_openssl();

// The value of a bundle's "signature_b64" member; empty when it has none.
[[nodiscard]] std::string signature_b64_of(const std::string& bundle);

// The message a signature under `context` covers.
[[nodiscard]] std::string framed_message(std::string_view context, std::string_view payload);

// Whether openssl accepts the signature of `bundle` (its text) over `payload` under
// `context`, with the key `public_key_der` (Ed25519 or ECDSA P-256). Scratch files are
// written at `stem` + ".pem", ".sig" and ".framed".
[[nodiscard]] bool openssl_accepts(const std::string& public_key_der, bool ed25519, std::string_view context,
                                   std::string_view payload, const std::string& bundle, const std::string& stem);

}  // namespace tarnwell::e2e
