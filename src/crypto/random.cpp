#include "tarnwell/crypto/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "tarnwell/contracts/invariant.hpp"

namespace tarnwell::crypto::keys {

void random_fill(std::span<std::uint8_t> out) {
  // getrandom blocks until the kernel pool is seeded and never returns weak bytes; a
  // failure other than an interrupted call means the source is unusable, and going on
  // with missing randomness is never acceptable.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      TW_INVARIANT(errno == EINTR, "the operating system's random source failed");
      continue;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  random_fill(out);
  return out;
}

Key32 random_key32() {
  std::array<std::uint8_t, 32> bytes{};
  random_fill(bytes);
  Key32 key(bytes);
  secure_zero(bytes.data(), bytes.size());
  return key;
}

}  // namespace tarnwell::crypto::keys
