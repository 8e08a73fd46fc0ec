#include "sign_framing.hpp"

#include <algorithm>
#include <string_view>

namespace tarnwell::crypto::sign::framing {
namespace {

// Part of every signature ever made: never change.
constexpr std::string_view k_label = "tarnwell/sig/v1";
static_assert(k_label.size() == 15);

}  // namespace

CryptoError cap_exceeded() { return CryptoError::invalid_parameter("payload exceeds framing cap"); }

std::expected<void, CryptoError> check_cap(std::size_t payload_size) {
  if (payload_size > k_max_payload_bytes) {
    return std::unexpected(cap_exceeded());
  }
  return {};
}

std::vector<std::uint8_t> header(SigningContext context) {
  const std::string_view name = context_name(context);
  // Zero-filled, so the two separators are already in place.
  std::vector<std::uint8_t> out(k_label.size() + 1 + name.size() + 1, 0);
  const auto after_label = std::ranges::copy(k_label, out.begin()).out;
  std::ranges::copy(name, after_label + 1);
  return out;
}

}  // namespace tarnwell::crypto::sign::framing
