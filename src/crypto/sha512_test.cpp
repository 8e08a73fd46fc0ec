/*
 * Checks Hasher against libsodium's one-shot SHA-512, both when input arrives in two pieces and
 * when the hasher is moved between them.
 */
#include "sha512.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::crypto::sha512 {
namespace {

std::array<std::uint8_t, k_digest_bytes> reference(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, k_digest_bytes> out{};
  ::crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

// Short lengths try each split; longer ones step by 1 + length / 5, so length 300 splits at 0, 61,
// 122, 183 and 244. Split 0 and length 0 also feed empty pieces to update.
TEST(Sha512, EqualsLibsodiumsForEveryLengthAroundTheBlockAndEverySplit) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const std::span<const std::uint8_t> all(data.data(), length);
    const auto expected = reference(all);
    for (std::size_t split = 0; split <= length; split += 1 + length / 5) {
      SCOPED_TRACE("length " + std::to_string(length) + " split " + std::to_string(split));
      Hasher hasher;
      hasher.update(all.first(split));
      hasher.update(all.subspan(split));
      std::array<std::uint8_t, k_digest_bytes> digest{};
      hasher.finish(digest);
      EXPECT_EQ(digest, expected);
    }
  }
}

// 500 bytes are three 128-byte blocks plus 116, so the move must carry a partly filled block as
// well as the chaining state.
TEST(Sha512, AMovedHasherCarriesTheStateOn) {
  const std::vector<std::uint8_t> data(1000, 0x5a);
  Hasher first;
  first.update(std::span(data).first(500));
  Hasher second(std::move(first));
  second.update(std::span(data).subspan(500));
  std::array<std::uint8_t, k_digest_bytes> digest{};
  second.finish(digest);
  EXPECT_EQ(digest, reference(data));
}

}  // namespace
}  // namespace tarnwell::crypto::sha512
