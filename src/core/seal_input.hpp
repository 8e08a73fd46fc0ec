// The canonical seal input: every component behind its 8-byte big-endian length, fed
// straight into a keyed BLAKE3 hasher. Private to the core.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwell/crypto/blake3.hpp"
#include "tarnwell/crypto/key32.hpp"

namespace tarnwell::core {

class SealInput final {
 public:
  explicit SealInput(const crypto::Key32& key) : m_hasher(key.bytes()) {}

  SealInput& label(std::string_view text) { return text_field(text); }
  SealInput& text_field(std::string_view text) {
    m_hasher.update_prefixed(text);
    return *this;
  }
  SealInput& optional_text(const std::optional<std::string>& text) {
    return text_field(text.has_value() ? std::string_view(*text) : std::string_view());
  }
  SealInput& bytes_field(std::span<const std::uint8_t> bytes) {
    m_hasher.update_prefixed(bytes);
    return *this;
  }
  SealInput& integer(std::int64_t value) { return optional_integer(value); }
  SealInput& optional_integer(std::optional<std::int64_t> value) {
    m_hasher.update_u64_be(9);
    const std::uint8_t present = value.has_value() ? 1 : 0;
    m_hasher.update(std::span<const std::uint8_t>(&present, 1));
    m_hasher.update_u64_be(static_cast<std::uint64_t>(value.value_or(0)));
    return *this;
  }
  SealInput& presence(bool present) {
    m_hasher.update_u64_be(1);
    const std::uint8_t flag = present ? 1 : 0;
    m_hasher.update(std::span<const std::uint8_t>(&flag, 1));
    return *this;
  }
  [[nodiscard]] crypto::blake3::Digest finish() const { return m_hasher.finalize(); }

 private:
  crypto::blake3::Hasher m_hasher;
};

}  // namespace tarnwell::core
