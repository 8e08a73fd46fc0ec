/*
 * Turns the raw signature in a bundle's text into files the openssl command can read, and takes
 * that command's exit status as the verdict.
 */
#include "openssl_check.hpp"

#include <cstdint>
#include <cstdlib>
#include <regex>

#include "encodings.hpp"
#include "files.hpp"

namespace tarnwell::e2e {
namespace {

// r‖s as the DER SEQUENCE of two INTEGERs that openssl reads.
std::string ecdsa_der(std::string_view raw) {
  const auto integer = [](std::string_view half) {
    std::size_t skip = 0;
    // Stops before the last byte, so an all-zero half still gives a one-byte INTEGER.
    while (skip + 1 < half.size() && half[skip] == 0) {
      ++skip;
    }
    std::string value(half.substr(skip));
    // DER integers are signed: a half starting with 0x80 would read as negative without a leading
    // zero byte.
    if ((static_cast<std::uint8_t>(value[0]) & 0x80U) != 0) {
      value.insert(value.begin(), '\0');
    }
    return std::string{'\x02', static_cast<char>(value.size())} + value;
  };
  const std::string body = integer(raw.substr(0, 32)) + integer(raw.substr(32, 32));
  // One length byte is enough: two INTEGERs of at most 2 + 33 bytes make 70, below DER's long form
  // at 128.
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

}  // namespace

bool have_openssl() { return std::system("openssl version > /dev/null 2>&1") == 0; }

std::string signature_b64_of(const std::string& bundle) {
  std::smatch m;
  return std::regex_search(bundle, m, std::regex("\"signature_b64\": \"([^\"]*)\"")) ? m[1].str() : "";
}

std::string framed_message(std::string_view context, std::string_view payload) {
  // The zero bytes keep context "ab" with payload "c" distinct from "a" with "bc".
  return std::string("tarnwell/sig/v1") + '\0' + std::string(context) + '\0' + std::string(payload);
}

bool openssl_accepts(const std::string& public_key_der, bool ed25519, std::string_view context,
                     std::string_view payload, const std::string& bundle, const std::string& stem) {
  const std::string raw = unbase64(signature_b64_of(bundle));
  // ecdsa_der relies on this size for its two 32-byte halves.
  if (raw.size() != 64) {
    return false;
  }
  write_file(stem + ".pem", pem("PUBLIC KEY", public_key_der, "\n"));
  write_file(stem + ".sig", ed25519 ? raw : ecdsa_der(raw));
  write_file(stem + ".framed", framed_message(context, payload));
  // Ed25519 takes the message itself, hence -rawin; ECDSA verifies its SHA-256 digest.
  const std::string command =
      ed25519 ? "openssl pkeyutl -verify -pubin -inkey " + stem + ".pem -rawin -in " + stem + ".framed -sigfile " +
                    stem + ".sig"
              : "openssl dgst -sha256 -verify " + stem + ".pem -signature " + stem + ".sig " + stem + ".framed";
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace tarnwell::e2e
