/*
 * Encrypts and authenticates data with XChaCha20-Poly1305 through libsodium and converts the
 * result to and from a small JSON object. Sealing draws a random nonce and stores it in the blob
 * beside the ciphertext; opening needs the same key and associated data, which the blob does not
 * carry. The string helpers chain both halves: seal then serialise, or parse, open and check for
 * UTF-8. Failures come back as CryptoError values, with malformed input kept apart from failed
 * authentication.
 */
#include "tarnwell/crypto/aead.hpp"

#include <sodium.h>

#include <cstring>

#include <fmt/format.h>

#include "aead_internal.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/contracts/utf8.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/random.hpp"

namespace tarnwell::crypto::aead {
namespace {

// The spans and keys here have fixed sizes while libsodium takes bare pointers, so a size mismatch
// has to stop the build: at run time it would read or write past a buffer.
static_assert(k_nonce_bytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(k_tag_bytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

// Appends the object text to `out`, base64 written in place (no copy of a large ct).
template <class Out>
void write_sealed(Out& out, const SealedBlob& blob) {
  // The buffer grows once to its final size and is then filled in place. For version 1, a 24-byte
  // nonce and an 18-byte ct, the pieces take 12 + 32 + 8 + 24 + 2 = 78 characters.
  const std::string head = fmt::format("{{\"v\":{},\"n\":\"", blob.v);
  constexpr std::string_view middle = "\",\"ct\":\"";
  constexpr std::string_view tail = "\"}";
  const std::size_t n_len = base64::encoded_length(blob.n.size());
  const std::size_t ct_len = base64::encoded_length(blob.ct.size());
  // Starting at the current end keeps whatever `out` already holds, so a blob can be nested in a
  // larger document.
  std::size_t at = out.size();
  out.resize(at + head.size() + n_len + middle.size() + ct_len + tail.size());
  // Taken after the resize, which may move the storage and leave an earlier pointer dangling.
  auto* base = reinterpret_cast<std::uint8_t*>(out.data());
  const auto put = [&](std::string_view s) {
    std::memcpy(base + at, s.data(), s.size());
    at += s.size();
  };
  put(head);
  base64::encode_to(blob.n, {base + at, n_len});
  at += n_len;
  put(middle);
  base64::encode_to(blob.ct, {base + at, ct_len});
  at += ct_len;
  put(tail);
}

}  // namespace

// The order v, n, ct matters: sealed_from_slots picks the values by position, not by name.
std::array<json_record::Slot, 3> sealed_slots() {
  return {json_record::Slot("v", json_record::Kind::Byte), json_record::Slot("n", json_record::Kind::Base64),
          json_record::Slot("ct", json_record::Kind::Base64)};
}

// Call this after a successful read. The byte vectors are moved out, so the slots cannot be used
// for a second blob.
SealedBlob sealed_from_slots(std::array<json_record::Slot, 3>& slots) {
  return SealedBlob{.v = static_cast<std::uint8_t>(slots[0].number),
                    .n = std::move(slots[1].bytes),
                    .ct = std::move(slots[2].bytes)};
}

void append_sealed_json(std::string& out, const SealedBlob& blob) { write_sealed(out, blob); }

std::expected<SealedBlob, CryptoError> seal(const Key32& key, std::span<const std::uint8_t> aad,
                                            std::span<const std::uint8_t> plaintext) {
  std::array<std::uint8_t, k_nonce_bytes> nonce{};
  keys::random_fill(nonce);
  return seal_with_nonce(key, aad, plaintext, nonce);
}

std::expected<SealedBlob, CryptoError> seal_with_nonce(const Key32& key, std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> plaintext,
                                                       std::span<const std::uint8_t, k_nonce_bytes> nonce) {
  // Checked before the call because libsodium aborts the process on a longer message instead of
  // returning an error.
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return std::unexpected(CryptoError::encryption());
  }
  SealedBlob blob{.v = k_sealed_version, .n = {nonce.begin(), nonce.end()}, .ct = {}};
  // The ciphertext is as long as the plaintext and the tag follows it in the same vector, so an
  // empty plaintext still gives 16 bytes.
  blob.ct.resize(plaintext.size() + k_tag_bytes);
  unsigned long long ct_len = 0;
  // libsodium derives the XChaCha subkey on its own stack and wipes it before returning;
  // the key itself is read in place, never copied here.
  if (::crypto_aead_xchacha20poly1305_ietf_encrypt(blob.ct.data(), &ct_len, plaintext.data(), plaintext.size(),
                                                   aad.data(), aad.size(), nullptr, blob.n.data(),
                                                   key.bytes().data()) != 0 ||
      ct_len != blob.ct.size()) {
    return std::unexpected(CryptoError::encryption());
  }
  return blob;
}

std::expected<SecretBytes, CryptoError> open(const Key32& key, std::span<const std::uint8_t> aad,
                                             const SealedBlob& blob) {
  // The format checks run before the key is used, and their order decides which error a blob with
  // several faults gets: version, then nonce length, then ciphertext length.
  if (blob.v != k_sealed_version) {
    return std::unexpected(CryptoError::invalid_format(fmt::format("unknown sealed-blob version {}", blob.v)));
  }
  if (blob.n.size() != k_nonce_bytes) {
    return std::unexpected(CryptoError::invalid_format("bad nonce length"));
  }
  // Without room for a tag the subtraction below would wrap around to a huge size. Such a blob
  // can't be authentic, so it gets the integrity error.
  if (blob.ct.size() < k_tag_bytes) {
    return std::unexpected(CryptoError::integrity());
  }
  SecretBytes plaintext(blob.ct.size() - k_tag_bytes);
  unsigned long long pt_len = 0;
  // The tag is verified before anything is decrypted, so a refused blob never puts
  // plaintext in the buffer; the buffer is wiped on release all the same.
  if (::crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &pt_len, nullptr, blob.ct.data(), blob.ct.size(),
                                                   aad.data(), aad.size(), blob.n.data(), key.bytes().data()) != 0 ||
      pt_len != plaintext.size()) {
    return std::unexpected(CryptoError::integrity());
  }
  return plaintext;
}

std::expected<std::vector<std::uint8_t>, CryptoError> seal_str(const Key32& key, std::span<const std::uint8_t> aad,
                                                               std::string_view plaintext) {
  TW_TRY_ASSIGN(const SealedBlob blob,
                seal(key, aad, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}));
  return sealed_to_bytes(blob);
}

std::expected<std::string, CryptoError> open_str(const Key32& key, std::span<const std::uint8_t> aad,
                                                 std::span<const std::uint8_t> json) {
  TW_TRY_ASSIGN(const SealedBlob blob, sealed_from_bytes(json));
  TW_TRY_ASSIGN(const SecretBytes plaintext, open(key, aad, blob));
  // Runs after authentication, so this error means that the bytes were sealed as they are and were
  // not text, not that the blob was altered.
  if (!contracts::is_valid_utf8({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()})) {
    return std::unexpected(CryptoError::invalid_format("not utf-8"));
  }
  return std::string(plaintext.begin(), plaintext.end());
}

std::vector<std::uint8_t> sealed_to_bytes(const SealedBlob& blob) {
  std::vector<std::uint8_t> out;
  write_sealed(out, blob);
  return out;
}

std::expected<SealedBlob, CryptoError> sealed_from_bytes(std::span<const std::uint8_t> json) {
  // Tested before parsing, so the work done on an oversized input does not grow with its length.
  if (json.size() > k_max_sealed_json_bytes) {
    return std::unexpected(CryptoError::invalid_format("sealed blob exceeds size cap"));
  }
  auto slots = sealed_slots();
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  if (auto r = json_record::read(text, slots); !r.has_value()) {
    return std::unexpected(CryptoError::invalid_format("sealed blob parse: " + r.error()));
  }
  return sealed_from_slots(slots);
}

}  // namespace tarnwell::crypto::aead
