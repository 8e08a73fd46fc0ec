/*
 * Pins the wording of kdf_summary, above all its switch between MiB and KiB.
 */
#include "render.hpp"

#include <gtest/gtest.h>

namespace tarnwell::cli {
namespace {

TEST(KdfSummary, NamesTheParametersUsed) {
  EXPECT_EQ(kdf_summary(crypto::kdf::KdfParams::recommended()), "Argon2id 128 MiB, t=3, p=4");
  const crypto::kdf::KdfParams floor{
      .algorithm = "argon2id", .version = 1, .m_cost_kib = 65'536, .t_cost = 2, .parallelism = 1};
  EXPECT_EQ(kdf_summary(floor), "Argon2id 64 MiB, t=2, p=1");
  crypto::kdf::KdfParams odd = floor;
  // 70,000 is 68 times 1,024 plus 368, so the memory must stay in KiB.
  odd.m_cost_kib = 70'000;
  EXPECT_EQ(kdf_summary(odd), "Argon2id 70000 KiB, t=2, p=1");
}

}  // namespace
}  // namespace tarnwell::cli
