// PEM as the files users bring hold it: a "-----BEGIN <label>-----" line, lines of base64,
// and the "-----END <label>-----" line. The one reader of it, for the private keys that
// `keys import` takes and the public keys that `verify --pub-file` takes; the two differ
// only in how whole the frame must be.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::core {

enum class PemFrame : std::uint8_t {
  // "-----BEGIN <label>-----" at the start and "-----END <label>-----" after it, wherever it
  // stands; the body is everything between the two, white space dropped.
  Whole,
  // No END line needed, so a public key file cut after its body still reads, and the
  // label is not looked at: every line that opens with "-----" is frame wherever it
  // stands, and the others, as they are, are the body.
  Lenient,
};

struct PemDocument {
  std::string label;        // empty when the BEGIN line names none
  crypto::SecretBytes der;  // zeroed when released, since it may be a private key
};

// True when `text` opens with "-----BEGIN", the mark of PEM for every reader of key files.
[[nodiscard]] bool opens_as_pem(std::string_view text);

// Reads `text`, which opens with "-----BEGIN": lines end at LF, a CR before it dropped, and
// the body that `frame` describes is strictly base64-decoded. Errors, all ImportInvalid, in
// this order: "PEM is not UTF-8"; with PemFrame::Whole, the code's own sentence when the
// BEGIN line has no label or no "-----END <label>-----" follows it; "PEM body is not valid
// base64".
[[nodiscard]] std::expected<PemDocument, contracts::TarnwellError> read_pem(std::string_view text, PemFrame frame);

}  // namespace tarnwell::core
