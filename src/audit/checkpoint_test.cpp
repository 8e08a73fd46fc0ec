/*
 * Tests the checkpoint text and its verification, running the CheckpointTest cases once for each
 * signing algorithm listed at the end. Altered statements are mostly signed again as they stand,
 * so that they pass the signature check and the refusal comes from reading created_at or from
 * comparing the text.
 */
#include "tarnwell/audit/checkpoint.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace tarnwell::audit {
namespace {

using crypto::KeyAlgorithm;
using crypto::sign::SigningContext;
using crypto::sign::SigningKeypair;

class CheckpointTest : public ::testing::TestWithParam<KeyAlgorithm> {
 protected:
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  static void SetUpTestSuite() { ASSERT_GE(::sodium_init(), 0); }
  void SetUp() override {
    auto pair = SigningKeypair::generate(GetParam());
    ASSERT_TRUE(pair.has_value());
    m_pair.emplace(std::move(*pair));
    m_head.fill(0xab);
  }
  std::vector<std::uint8_t> sign(const std::string& statement) const {
    auto sig = m_pair->sign(SigningContext::AuditCheckpoint,
                            {reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()});
    EXPECT_TRUE(sig.has_value());
    return {sig->begin(), sig->end()};
  }
  // The defaults, together with m_head, describe the same state as the good statement in the tests
  // below.
  std::expected<void, AuditError> check(const std::string& statement, const std::vector<std::uint8_t>& sig,
                                        std::string_view vault = "vlt_0", std::int64_t seq = 2) const {
    return verify_checkpoint(m_pair->public_key(), statement, sig, vault, seq, m_head);
  }
  // Empty until SetUp fills it; sign() and check() dereference it without testing.
  std::optional<SigningKeypair> m_pair;
  std::array<std::uint8_t, 32> m_head{};
};

TEST(CheckpointStatement, FixedCompactLayout) {
  std::array<std::uint8_t, 32> head{};
  head.fill(0xab);
  const std::string s = checkpoint_statement("vlt_0", 2, head, 1700000000);
  // 64 hex digits, 10 for the time, 1 for the sequence number, 5 for the vault and 63 fixed
  // characters make 143.
  EXPECT_EQ(s.size(), 143U);
  std::string ab;
  for (int i = 0; i < 32; ++i) {
    ab += "ab";
  }
  EXPECT_EQ(s, R"({"chain_hash":")" + ab + R"(","created_at":1700000000,"upto_seq":2,"v":1,"vault_id":"vlt_0"})");
}

TEST_P(CheckpointTest, AcceptsItsOwnStatement) {
  const std::string s = checkpoint_statement("vlt_0", 2, m_head, 1700000000);
  EXPECT_TRUE(check(s, sign(s)).has_value());
}

TEST_P(CheckpointTest, RefusalsInTheirOrder) {
  const std::string good = checkpoint_statement("vlt_0", 2, m_head, 1700000000);
  // An unexpected acceptance gives an empty reason, so the caller's comparison fails too and
  // error() is not called on a success.
  const auto refused = [&](const std::string& statement, const std::vector<std::uint8_t>& sig, std::string_view vault,
                           std::int64_t seq) {
    const auto r = check(statement, sig, vault, seq);
    EXPECT_FALSE(r.has_value());
    return r.has_value() ? std::string() : r.error().reason();
  };
  auto bad_sig = sign(good);
  // One flipped bit is enough to spoil the signature.
  bad_sig[10] ^= 1;
  EXPECT_EQ(refused(good, bad_sig, "vlt_0", 2), "signature does not verify");
  // This signature is genuine but covers one more space than the statement passed with it.
  EXPECT_EQ(refused(good, sign(good + " "), "vlt_0", 2), "signature does not verify");

  // The same JSON value with one space added, validly signed: only the text comparison can refuse
  // it.
  const std::string spaced = "{ " + good.substr(1);
  EXPECT_EQ(refused(spaced, sign(spaced), "vlt_0", 2), "statement does not match expected chain state");

  // The hash digits start at index 15, just after the 15 characters of {"chain_hash":" in the good
  // statement.
  const std::string reordered =
      R"({"created_at":1700000000,"chain_hash":")" + good.substr(15, 64) + R"(","upto_seq":2,"v":1,"vault_id":"vlt_0"})";
  EXPECT_EQ(refused(reordered, sign(reordered), "vlt_0", 2), "statement does not match expected chain state");

  // In turn: a string, a missing field, text that is not JSON, an array, a number beyond int64 and
  // a fraction.
  for (const std::string& bad : {std::string(R"({"created_at":"1700000000"})"), std::string(R"({"v":1})"),
                                std::string("not json"), std::string("[1]"),
                                std::string(R"({"created_at":18446744073709551615})"),
                                std::string(R"({"created_at":1.5})")}) {
    EXPECT_EQ(refused(bad, sign(bad), "vlt_0", 2), "statement missing created_at") << bad;
  }

  // Here the statement is right and the caller expects another vault, then another sequence
  // number.
  EXPECT_EQ(refused(good, sign(good), "vlt_1", 2), "statement does not match expected chain state");
  EXPECT_EQ(refused(good, sign(good), "vlt_0", 3), "statement does not match expected chain state");
  const auto r = check(good, sign(good));
  EXPECT_TRUE(r.has_value());
  // check() passes m_head as the expected head, while the good statement keeps the old one, so the
  // two now differ.
  m_head[0] = 0;
  EXPECT_EQ(refused(good, sign(good), "vlt_0", 2), "statement does not match expected chain state");
}

INSTANTIATE_TEST_SUITE_P(BothSigningAlgorithms, CheckpointTest,
                         ::testing::Values(KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256));

TEST(AuditError, DisplayTexts) {
  EXPECT_EQ(AuditError::broken(3, "prev_hash does not link to prior event").display(),
            "audit chain broken at seq 3: prev_hash does not link to prior event");
  EXPECT_EQ(AuditError::checkpoint("signature does not verify").display(),
            "checkpoint invalid: signature does not verify");
  EXPECT_EQ(AuditError::empty_chain().display(), "empty chain cannot be verified against a checkpoint");
}

}  // namespace
}  // namespace tarnwell::audit
