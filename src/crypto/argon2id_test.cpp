/*
 * Compares argon2id with libargon2 on the same inputs, both in the tag produced and in what is
 * refused. A Case holds one input set; reference() runs it through libargon2 and the tests run it
 * through argon2id, then compare. The random cases and their reference tags are computed on first
 * use and shared, so the parameterised suite replays identical work for each kernel. A last test
 * runs one large-memory case with the fastest kernel alone.
 */
#include "argon2id.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blamka.hpp"

namespace tarnwell::crypto::argon2 {
namespace {

// Owns the input bytes of one run. `out` is the tag length in bytes, not a buffer; the tests size
// their tag vectors from it.
struct Case {
  std::vector<std::uint8_t> password, salt, secret, ad;
  std::uint32_t m = 0, t = 0, lanes = 0;
  std::size_t out = 0;

  [[nodiscard]] kdf::Argon2idInputs inputs() const {
    return {.password = password, .salt = salt, .secret = secret, .associated_data = ad,
            .m_cost_kib = m, .t_cost = t, .lanes = lanes};
  }
  [[nodiscard]] std::string describe() const {
    return "m=" + std::to_string(m) + " t=" + std::to_string(t) + " p=" + std::to_string(lanes) +
           " out=" + std::to_string(out) + " pw=" + std::to_string(password.size()) +
           " salt=" + std::to_string(salt.size()) + " secret=" + std::to_string(secret.size()) +
           " ad=" + std::to_string(ad.size());
  }
};

// Empty input becomes a null pointer with length 0, which libargon2 accepts as absent. The
// const_cast is needed because argon2_context takes non-const pointers even for data it reads.
std::uint8_t* ptr(const std::vector<std::uint8_t>& v) {
  return v.empty() ? nullptr : const_cast<std::uint8_t*>(v.data());
}

// libargon2 as the oracle: its result code and, when it accepts, the tag.
int reference(const Case& c, std::vector<std::uint8_t>& tag) {
  // Sized before the context takes its pointer, since a later resize could move the storage.
  tag.assign(c.out, 0);
  argon2_context ctx{};
  ctx.out = tag.empty() ? nullptr : tag.data();
  ctx.outlen = static_cast<std::uint32_t>(c.out);
  ctx.pwd = ptr(c.password);
  ctx.pwdlen = static_cast<std::uint32_t>(c.password.size());
  ctx.salt = ptr(c.salt);
  ctx.saltlen = static_cast<std::uint32_t>(c.salt.size());
  ctx.secret = ptr(c.secret);
  ctx.secretlen = static_cast<std::uint32_t>(c.secret.size());
  ctx.ad = ptr(c.ad);
  ctx.adlen = static_cast<std::uint32_t>(c.ad.size());
  ctx.t_cost = c.t;
  ctx.m_cost = c.m;
  ctx.lanes = c.lanes;
  // The tag depends on the lane count, not on the threads that compute the lanes, so one thread
  // serves for all cases.
  ctx.threads = 1;
  ctx.version = ARGON2_VERSION_13;
  // The default flags leave the password and secret buffers uncleared. That matters because ptr()
  // hands out the Case's own storage, which the tests read again afterwards.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  return ::argon2_ctx(&ctx, Argon2_id);
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) {
    b = static_cast<std::uint8_t>(rng());
  }
  return v;
}

// Both bounds are inclusive.
std::uint32_t uniform(std::mt19937_64& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}

// Small memories with every lane count, memory not a multiple of the segment grid, all
// input lengths (empty included) and tags on both sides of one BLAKE2b output; one case
// in eight has segments longer than one block of data-independent addresses.
Case random_case(std::mt19937_64& rng) {
  Case c;
  // Drawn first because the memory bounds below scale with it.
  c.lanes = uniform(rng, 1, 8);
  const bool long_segments = uniform(rng, 0, 7) == 0;
  // A lane has four segments, so a segment is m / (4 * lanes) blocks, and one address block holds
  // 128 addresses. With 2 lanes the long range is 1032 to 1280 KiB, giving segments of 129 to 160
  // blocks, which need a second address block. The short range starts at the accepted minimum of 8
  // KiB per lane.
  c.m = long_segments ? uniform(rng, 4 * c.lanes * 129, 4 * c.lanes * 160)
                      : uniform(rng, 8 * c.lanes, 8 * c.lanes + 300);
  c.t = long_segments ? uniform(rng, 1, 2) : uniform(rng, 1, 4);
  c.out = uniform(rng, 4, 160);
  // About a quarter of the passwords are empty, and about half of the secrets and of the
  // associated data below.
  c.password = random_bytes(rng, uniform(rng, 0, 3) == 0 ? 0 : uniform(rng, 1, 300));
  c.salt = random_bytes(rng, uniform(rng, 8, 64));
  c.secret = random_bytes(rng, uniform(rng, 0, 1) == 0 ? 0 : uniform(rng, 1, 64));
  c.ad = random_bytes(rng, uniform(rng, 0, 1) == 0 ? 0 : uniform(rng, 1, 100));
  return c;
}

// Also supplies the test name suffix, where GoogleTest needs unique names of letters, digits and
// underscores.
const char* name_of(Kernel k) {
  switch (k) {
    case Kernel::Portable:
      return "Portable";
    case Kernel::Avx2:
      return "Avx2";
    case Kernel::Avx512:
      return "Avx512";
  }
  return "?";
}

class Argon2idKernel : public ::testing::TestWithParam<Kernel> {
 protected:
  // Runs before each test body, and skipping here keeps the body from calling argon2id with a
  // kernel the processor lacks, which its contract forbids.
  void SetUp() override {
    if (!kernel_supported(GetParam())) {
      GTEST_SKIP() << "this processor cannot run the " << name_of(GetParam()) << " kernel";
    }
  }
};

struct Expected {
  Case c;
  std::vector<std::uint8_t> tag;
};

// The same cases for every kernel, with libargon2's tags computed once.
const std::vector<Expected>& random_cases() {
  // The static local is filled once per process, on the first call. The fixed seed gives the same
  // sequence of draws on each run.
  static const std::vector<Expected> cases = [] {
    std::mt19937_64 rng(0x7a21'3ba5'0c11'e9d7ULL);
    std::vector<Expected> out(1000);
    for (Expected& e : out) {
      e.c = random_case(rng);
      if (reference(e.c, e.tag) != ARGON2_OK) {
        // A non-fatal failure, because a fatal assertion needs a function returning void and this
        // lambda returns the vector.
        ADD_FAILURE() << "libargon2 refused " << e.c.describe();
      }
    }
    return out;
  }();
  return cases;
}

TEST_P(Argon2idKernel, MatchesLibargon2OnRandomParametersAndInputs) {
  const auto& cases = random_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i].c;
    std::vector<std::uint8_t> tag(c.out);
    ASSERT_TRUE(argon2id(c.inputs(), tag, GetParam())) << c.describe();
    ASSERT_EQ(tag, cases[i].tag) << "case " << i << ": " << c.describe();
  }
}

// At each limit libargon2 enforces, we accept and refuse the same inputs, and a refusal
// leaves the output as it was.
TEST_P(Argon2idKernel, RefusesExactlyWhatLibargon2Refuses) {
  // Accepted as it stands: 2 lanes need at least 16 KiB and it has 64. Each edge below therefore
  // turns on what it changes.
  const Case base{.password = {1, 2, 3}, .salt = std::vector<std::uint8_t>(16, 9), .secret = {}, .ad = {},
                  .m = 64, .t = 1, .lanes = 2, .out = 32};
  struct Edge {
    const char* what;
    Case c;
  };
  // Works on a copy, so no change carries over from one edge to the next.
  const auto with = [&](auto change) {
    Case c = base;
    change(c);
    return c;
  };
  // Limits come in pairs where possible: with 2 lanes, 15 KiB is one short and 16 is just enough.
  // The last edge also drops to one lane, so 7 KiB is one below that lane's minimum of 8.
  const std::vector<Edge> edges{
      {"output 3 bytes", with([](Case& c) { c.out = 3; })},
      {"output 4 bytes", with([](Case& c) { c.out = 4; })},
      {"salt 7 bytes", with([](Case& c) { c.salt.resize(7); })},
      {"salt 8 bytes", with([](Case& c) { c.salt.resize(8); })},
      {"no salt", with([](Case& c) { c.salt.clear(); })},
      {"no pass", with([](Case& c) { c.t = 0; })},
      {"no lane", with([](Case& c) { c.lanes = 0; })},
      {"2^24 lanes", with([](Case& c) { c.lanes = 1U << 24; })},
      {"memory 8 KiB per lane less one", with([](Case& c) { c.m = 15; })},
      {"memory 8 KiB per lane", with([](Case& c) { c.m = 16; })},
      {"memory below 8 KiB", with([](Case& c) { c.m = 7, c.lanes = 1; })},
  };
  for (const Edge& e : edges) {
    std::vector<std::uint8_t> expected;
    const bool libargon2_accepts = reference(e.c, expected) == ARGON2_OK;
    // The 0xEE fill makes a write during a refused call visible, because the comparison below then
    // expects the fill unchanged.
    std::vector<std::uint8_t> tag(e.c.out, 0xEE);
    EXPECT_EQ(argon2id(e.c.inputs(), tag, GetParam()), libargon2_accepts) << e.what;
    EXPECT_EQ(tag, libargon2_accepts ? expected : std::vector<std::uint8_t>(e.c.out, 0xEE)) << e.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Argon2idKernel, ::testing::Values(Kernel::Portable, Kernel::Avx2, Kernel::Avx512),
                         [](const auto& p) { return std::string(name_of(p.param)); });

// 131072 KiB is 128 MiB, so with 4 lanes each segment has 8192 blocks, far more than in the random
// cases.
TEST(Argon2id, MatchesLibargon2AtTheRecommendedCost) {
  std::mt19937_64 rng(42);
  const Case c{.password = random_bytes(rng, 24), .salt = random_bytes(rng, 32), .secret = {}, .ad = {},
               .m = 131'072, .t = 3, .lanes = 4, .out = 32};
  std::vector<std::uint8_t> expected;
  ASSERT_EQ(reference(c, expected), ARGON2_OK);
  std::vector<std::uint8_t> tag(c.out);
  ASSERT_TRUE(argon2id(c.inputs(), tag, fastest_kernel()));
  EXPECT_EQ(tag, expected);
}

}  // namespace
}  // namespace tarnwell::crypto::argon2
