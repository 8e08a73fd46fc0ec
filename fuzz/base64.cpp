// The strict base64 codec: a text decodes only when it is exactly what the encoder writes
// for its bytes, the zeroing decoder agrees with the plain one, and every fault points
// inside the text.
#include <algorithm>

#include "fuzz_support.hpp"
#include "tarnwell/crypto/base64.hpp"

namespace base64 = tarnwell::crypto::base64;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any bytes encode to a text that decodes back to them.
  const std::string encoded = base64::encode(fuzz::bytes(data, size));
  const auto back = base64::decode(encoded);
  TW_FUZZ_EXPECT(back.has_value() && std::ranges::equal(*back, fuzz::bytes(data, size)));

  const std::string_view text = fuzz::text(data, size);
  const auto decoded = base64::decode(text);
  const auto secret = base64::decode_secret(text);
  TW_FUZZ_EXPECT(decoded.has_value() == secret.has_value());
  if (!decoded.has_value()) {
    TW_FUZZ_EXPECT(decoded.error() == secret.error());
    TW_FUZZ_EXPECT(decoded.error().offset <= size);
    return 0;
  }
  TW_FUZZ_EXPECT(std::ranges::equal(*decoded, *secret));
  TW_FUZZ_EXPECT(base64::encode(*decoded) == text);
  TW_FUZZ_EXPECT(base64::encoded_length(decoded->size()) == size);
  return 0;
}
