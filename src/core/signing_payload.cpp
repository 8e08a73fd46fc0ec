// The payload type of signing and verification, over the toolkit's in-place framing.
#include "tarnwell/core/types.hpp"
#include "toolkit_names.hpp"

namespace tarnwell::core {

Payload::Payload(contracts::SigningContext context, std::size_t size)
    : m_context(context), m_framed(to_toolkit(context), size) {}

Payload Payload::copy_of(contracts::SigningContext context, std::span<const std::uint8_t> bytes) {
  Payload payload(context, bytes.size());
  std::ranges::copy(bytes, payload.writable().begin());
  return payload;
}

}  // namespace tarnwell::core
