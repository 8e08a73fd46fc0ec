/*
 * Seals one 32-byte key under another and converts the result to and from JSON. wrap_key and
 * unwrap_key must be given the same kek and associated data, or opening fails. The JSON reader
 * checks only the form of a record: version, algorithm and lengths are judged in unwrap_key, so a
 * parsed record is not yet known to be usable.
 */
#include "tarnwell/crypto/key_wrap.hpp"

#include <fmt/format.h>

#include "aead_internal.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::crypto::keys {

std::expected<WrappedKey, CryptoError> wrap_key(const Key32& kek, const Key32& key,
                                                std::span<const std::uint8_t> aad) {
  TW_TRY_ASSIGN(aead::SealedBlob sealed, aead::seal(kek, aad, key.bytes()));
  return WrappedKey{.v = k_wrap_version,
                    .alg = std::string(k_wrap_algorithm),
                    .sealed = std::move(sealed),
                    .created_at = hash::now_rfc3339()};
}

std::expected<Key32, CryptoError> unwrap_key(const Key32& kek, const WrappedKey& wrapped,
                                             std::span<const std::uint8_t> aad) {
  // Version and algorithm are checked before opening, so a record of another format gets a message
  // saying so and not an integrity failure.
  if (wrapped.v != k_wrap_version) {
    return std::unexpected(CryptoError::invalid_format(fmt::format("unknown key-wrap version {}", wrapped.v)));
  }
  if (wrapped.alg != k_wrap_algorithm) {
    return std::unexpected(CryptoError::invalid_format("unsupported key-wrap algorithm: " + wrapped.alg));
  }
  // SecretBytes wipes the plaintext when it goes out of scope, on every path.
  TW_TRY_ASSIGN(const SecretBytes plaintext, aead::open(kek, aad, wrapped.sealed));
  // Must come before the fixed-size span below, whose extent of 32 is a precondition and not a
  // check.
  if (plaintext.size() != 32) {
    return std::unexpected(CryptoError::invalid_format("wrapped key is not 32 bytes"));
  }
  return Key32(std::span<const std::uint8_t, 32>(plaintext.data(), 32));
}

std::vector<std::uint8_t> wrapped_to_bytes(const WrappedKey& wrapped) {
  // The doubled brace is the format string's escape for a single one.
  std::string out = fmt::format("{{\"v\":{},\"alg\":", wrapped.v);
  bool ok = json_record::append_string(out, wrapped.alg);
  out += ",\"sealed\":";
  aead::append_sealed_json(out, wrapped.sealed);
  out += ",\"created_at\":";
  // After a failed algorithm name this append is skipped; the invariant below then stops the
  // half-built text from being returned.
  ok = ok && json_record::append_string(out, wrapped.created_at);
  out += '}';
  TW_INVARIANT(ok, "WrappedKey serialization cannot fail");
  return {out.begin(), out.end()};
}

std::expected<WrappedKey, CryptoError> wrapped_from_bytes(std::span<const std::uint8_t> json) {
  // Tested ahead of the reader, so an oversized document is refused without being parsed.
  if (json.size() > k_max_wrapped_json_bytes) {
    return std::unexpected(CryptoError::invalid_format("wrapped key exceeds size cap"));
  }
  // The "sealed" slot refers to this array through a span, so it must outlive slots. The reader
  // fills it in place, and sealed_from_slots takes the values from here.
  auto sealed = aead::sealed_slots();
  std::array<json_record::Slot, 4> slots{
      json_record::Slot("v", json_record::Kind::Byte), json_record::Slot("alg", json_record::Kind::Text),
      json_record::Slot("sealed", json_record::Kind::Object, sealed),
      json_record::Slot("created_at", json_record::Kind::Text)};
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  if (auto r = json_record::read(text, slots); !r.has_value()) {
    return std::unexpected(CryptoError::invalid_format("wrapped key parse: " + r.error()));
  }
  // The cast loses nothing, as a Byte slot holds at most 255.
  return WrappedKey{.v = static_cast<std::uint8_t>(slots[0].number),
                    .alg = std::move(slots[1].text),
                    .sealed = aead::sealed_from_slots(sealed),
                    .created_at = std::move(slots[3].text)};
}

}  // namespace tarnwell::crypto::keys
