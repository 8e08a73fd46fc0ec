/*
 * Checks the BLAKE3 hasher against published vectors, against itself under different input splits,
 * and against the b3sum tool when that is installed. One generator supplies the input for these,
 * so a case is described by its length alone. A separate test fixes the byte layout of
 * length-prefixed and integer updates by hashing a hand-written equivalent.
 */
#include "tarnwell/crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tarnwell/crypto/hash.hpp"
#include "test_vectors.hpp"

namespace tarnwell::crypto::blake3 {
namespace {

using testing::from_hex;

// The byte pattern the published vectors use. Its period of 251 does not divide the block or chunk
// size, so neighbouring blocks differ and a mix-up of their order shows.
std::vector<std::uint8_t> vector_input(std::size_t n) {
  std::vector<std::uint8_t> in(n);
  for (std::size_t i = 0; i < n; ++i) {
    in[i] = static_cast<std::uint8_t>(i % 251);
  }
  return in;
}

TEST(Blake3, OfficialVectorsForHashAndKeyedHash) {
  const auto doc = testing::load_vectors("blake3_test_vectors.json");
  const std::string key_text = doc["key"].get<std::string>();
  // Fatal, because the copy below would run past the 32-byte array for a longer key.
  ASSERT_EQ(key_text.size(), 32U);
  std::array<std::uint8_t, 32> key{};
  std::copy(key_text.begin(), key_text.end(), key.begin());
  std::size_t cases = 0;
  for (const auto& c : doc["cases"]) {
    const std::size_t n = c["input_len"].get<std::size_t>();
    SCOPED_TRACE(n);
    const auto input = vector_input(n);
    const auto want_hash = from_hex(c["hash"].get<std::string>());
    const auto want_keyed = from_hex(c["keyed_hash"].get<std::string>());

    // The vectors list extended output, and the plain digest is its first 32 bytes.
    EXPECT_EQ(hash::hex(blake3::hash(input)), hash::hex(std::span(want_hash).first(32)));
    EXPECT_EQ(hash::hex(keyed_hash(key, input)), hash::hex(std::span(want_keyed).first(32)));

    // The full extended output exercises the root's output counter.
    std::vector<std::uint8_t> xof(want_hash.size());
    Hasher().update(input).finalize_xof(xof);
    EXPECT_EQ(xof, want_hash);
    Hasher(key).update(input).finalize_xof(xof);
    EXPECT_EQ(xof, want_keyed);
    ++cases;
  }
  // Catches a vector file that is empty or cut short, which the loop alone would pass.
  EXPECT_EQ(cases, 35U);
}

TEST(Blake3, AnySplitOfTheInputGivesTheSameDigest) {
  // Splits around block (64) and chunk (1024) edges, where incremental state is subtle.
  const auto input = vector_input(5 * 1024 + 3);
  const Digest whole = blake3::hash(input);
  for (const std::size_t step : {1U, 63U, 64U, 65U, 1023U, 1024U, 1025U, 4096U}) {
    Hasher h;
    for (std::size_t pos = 0; pos < input.size(); pos += step) {
      h.update(std::span(input).subspan(pos, std::min(step, input.size() - pos)));
    }
    EXPECT_EQ(h.finalize(), whole) << step;
  }
  // finalize does not end the hasher: feeding more continues the same stream.
  Hasher h;
  // 2048 bytes end exactly on a chunk edge, so the second chunk is full but still open when
  // finalize() runs, and the next update must close it as if nothing had happened.
  h.update(std::span(input).first(2048));
  static_cast<void>(h.finalize());
  h.update(std::span(input).subspan(2048));
  EXPECT_EQ(h.finalize(), whole);
}

TEST(Blake3, PrefixedUpdatesWriteBigEndianLengths) {
  Hasher h;
  h.update("label-v1").update_prefixed(std::string_view("ab")).update_u64_be(0x0102030405060708ULL);
  // The label has no length before it, whereas "ab" follows its length 2 written as eight bytes.
  std::vector<std::uint8_t> manual{'l', 'a', 'b', 'e', 'l', '-', 'v', '1', 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b',
                                   1,   2,   3,   4,   5,   6,   7,   8};
  EXPECT_EQ(h.finalize(), blake3::hash(manual));
}

TEST(Blake3, AgreesWithB3sumOnALargeInput) {
  // An input of many chunks whose count is not a power of two, beyond the vectors' sizes.
  const auto input = vector_input(1'000'003);
  const std::string path = ::testing::TempDir() + "tarnwell_blake3_input.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), f), input.size());
    // Closing flushes the data, so b3sum reads the complete file.
    std::fclose(f);
  }
  std::FILE* p = ::popen(("b3sum --no-names " + path + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 128> line{};
  const bool got = std::fgets(line.data(), line.size(), p) != nullptr;
  // Waits for the command to end before the file is removed.
  const int status = ::pclose(p);
  std::remove(path.c_str());
  // Comes after the cleanup, so a skipped run leaves no file behind. The error text was discarded,
  // so any failure of the command lands here.
  if (!got || status != 0) {
    GTEST_SKIP() << "b3sum is not installed";
  }
  // Keeps the 64 hex digits and drops the line end.
  EXPECT_EQ(std::string(line.data()).substr(0, 64), hash::hex(blake3::hash(input)));
}

}  // namespace
}  // namespace tarnwell::crypto::blake3
