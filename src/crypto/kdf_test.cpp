/*
 * Checks the key derivation at three levels: the JSON form of the cost record, the limits and
 * their order in check, and the derived bytes. The bytes are compared with libsodium for one lane
 * and with the RFC 9106 vector through the bare argon2id call, which accepts inputs derive_key
 * does not expose. Derivations use at least 64 MiB when they go through derive_key, so k_floor
 * keeps the ones that only compare inputs as cheap as the limits allow.
 */
#include "tarnwell/crypto/kdf.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "kdf_internal.hpp"
#include "test_vectors.hpp"

namespace tarnwell::crypto::kdf {
namespace {

using testing::bytes_of;
using testing::from_hex;

// Arguments are memory in KiB, passes, lanes. The version is fixed at 1 because check does not
// look at it.
KdfParams params(std::uint32_t m, std::uint32_t t, std::uint32_t p, std::string alg = "argon2id") {
  return KdfParams{.algorithm = std::move(alg), .version = 1, .m_cost_kib = m, .t_cost = t, .parallelism = p};
}

// The cheapest record the floors allow, for derivations whose cost is not the point.
const KdfParams k_floor = params(65'536, 2, 1);

// Copies the key into a vector that EXPECT_EQ can compare and print, as Key32 has no stream
// output.
std::vector<std::uint8_t> key_bytes(const Key32& k) { return {k.bytes().begin(), k.bytes().end()}; }

TEST(KdfParams, RecommendedValuesAndTheirJson) {
  const KdfParams r = KdfParams::recommended();
  EXPECT_EQ(r, params(131'072, 3, 4));
  // Stored records depend on this text, so member order and the absence of spaces are compared
  // exactly.
  EXPECT_EQ(r.to_json(), R"({"algorithm":"argon2id","version":1,"m_cost_kib":131072,"t_cost":3,"parallelism":4})");
  const auto back = KdfParams::from_json(r.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, r);
}

TEST(KdfParams, ReaderTakesAnyOrderAndRefusesMalformedRecords) {
  // Zero passes, 1 KiB of memory and an unsupported spelling of the algorithm all parse, since
  // refusing them is the job of check. 4294967295 is the largest 32-bit value; the table below
  // shows 4294967296 refused.
  const auto ok = KdfParams::from_json(
      R"({"parallelism":4294967295,"t_cost":0,"extra":"x","m_cost_kib":1,"version":7,"algorithm":"Argon2ID"})");
  ASSERT_TRUE(ok.has_value()) << ok.error().detail();
  EXPECT_EQ(*ok, (KdfParams{"Argon2ID", 7, 1, 0, 4'294'967'295U}));

  struct Case {
    std::string json;
    std::string detail;
  };
  // A missing member is reported at the closing brace, here column 66, because only there is it
  // known to be absent. A wrong type or range is reported at the start of the value, and a
  // repeated member at its second name.
  const std::vector<Case> cases{
      {R"({"algorithm":"argon2id","version":1,"m_cost_kib":65536,"t_cost":2})",
       R"(missing member "parallelism" at line 1, column 66)"},
      {R"({"algorithm":1,"version":1,"m_cost_kib":65536,"t_cost":2,"parallelism":1})",
       R"(member "algorithm" is not a string at line 1, column 14)"},
      {R"({"algorithm":"argon2id","version":1,"m_cost_kib":-65536,"t_cost":2,"parallelism":1})",
       R"(member "m_cost_kib" is not an integer from 0 to 4294967295 at line 1, column 50)"},
      {R"({"algorithm":"argon2id","version":1,"m_cost_kib":65536,"t_cost":2.5,"parallelism":1})",
       R"(member "t_cost" is not an integer from 0 to 4294967295 at line 1, column 65)"},
      {R"({"algorithm":"argon2id","version":4294967296,"m_cost_kib":65536,"t_cost":2,"parallelism":1})",
       R"(member "version" is not an integer from 0 to 4294967295 at line 1, column 35)"},
      {R"({"algorithm":"argon2id","version":1,"m_cost_kib":65536,"t_cost":2,"parallelism":1,"t_cost":3})",
       R"(repeated member "t_cost" at line 1, column 83)"},
  };
  for (const Case& c : cases) {
    const auto r = KdfParams::from_json(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error(), CryptoError::invalid_format("kdf params parse: " + c.detail));
  }
}

// The expected text shows which rule fired, so these cases fix the order of the checks as well as
// the limits.
TEST(KdfCheck, RefusesInTheStatedOrder) {
  const std::string mem_floor = "argon2 memory cost below production floor (64 MiB)";
  const std::string time_floor = "argon2 time cost below production floor";
  const std::string floor = "argon2 cost below floor";
  const std::string mem_ceiling = "argon2 memory cost above safe ceiling (256 MiB)";
  const std::string ceiling = "argon2 cost above safe ceiling";
  struct Case {
    KdfParams p;
    std::size_t salt;
    std::string expected;  // empty: accepted
  };
  // Single-fault rows sit on both sides of a limit, such as 65'535 and 65'536 KiB or 8 and 9
  // passes. Rows with two faults settle precedence: 300'000 KiB with zero lanes reports the lane
  // floor before the memory ceiling, 300'000 KiB with 9 passes reports memory before passes, and a
  // wrong algorithm name beats low memory and an empty salt.
  const std::vector<Case> cases{
      {params(65'535, 2, 1), 16, mem_floor},
      {params(65'536, 2, 1), 16, ""},
      {params(262'144, 2, 1), 16, ""},
      {params(262'145, 2, 1), 16, mem_ceiling},
      {params(65'536, 1, 1), 16, time_floor},
      {params(65'536, 8, 1), 16, ""},
      {params(65'536, 9, 1), 16, ceiling},
      {params(65'536, 2, 0), 16, floor},
      {params(65'536, 2, 16), 16, ""},
      {params(65'536, 2, 17), 16, ceiling},
      {params(1'024, 1, 1), 16, mem_floor},
      {params(300'000, 2, 0), 16, floor},
      {params(300'000, 9, 1), 16, mem_ceiling},
      {params(65'536, 0, 0), 16, time_floor},
      {params(1'024, 2, 1, "Argon2id"), 0, "unsupported KDF: Argon2id"},
      {params(65'536, 2, 1, "argon2i"), 16, "unsupported KDF: argon2i"},
      {params(65'536, 2, 1, ""), 16, "unsupported KDF: "},
      {params(65'536, 2, 1), 15, "salt too short"},
      {params(65'536, 9, 1), 15, ceiling},
      {params(65'536, 2, 1), 0, "salt too short"},
  };
  for (const Case& c : cases) {
    const auto r = check(c.p, c.salt);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.has_value()) << c.p.to_json();
    } else {
      ASSERT_FALSE(r.has_value()) << c.p.to_json();
      EXPECT_EQ(r.error(), CryptoError::invalid_parameter(c.expected)) << c.p.to_json();
    }
  }
}

TEST(DeriveKey, RefusesBadParametersBeforeAnyWork) {
  // The recommended memory with a 15-byte salt would cost a real derivation if it ran.
  const auto r = derive_key(bytes_of("pw"), std::vector<std::uint8_t>(15, 1), KdfParams::recommended());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CryptoError::invalid_parameter("salt too short"));
  // The salt is long enough this time, so the memory, 1 KiB over the ceiling, is the one fault
  // left.
  const auto big = derive_key(bytes_of("pw"), std::vector<std::uint8_t>(16, 1), params(262'145, 2, 1));
  EXPECT_EQ(big.error(), CryptoError::invalid_parameter("argon2 memory cost above safe ceiling (256 MiB)"));
}

TEST(DeriveKey, IsDeterministicAndSensitiveToEveryInput) {
  const std::vector<std::uint8_t> salt(16, 0x5a);
  const auto pw = bytes_of("correct horse battery staple");
  const auto a = derive_key(pw, salt, k_floor);
  // Same costs as k_floor with version 7 in place of 1, so equal keys show that the version is
  // ignored.
  const auto b = derive_key(pw, salt, KdfParams{"argon2id", 7, 65'536, 2, 1});
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(key_bytes(*a), key_bytes(*b));  // the record version plays no part

  auto other_salt = salt;
  // One flipped bit in the last salt byte, 0x5a to 0x5b, must change the key; the passphrase gets
  // the same treatment in its first byte.
  other_salt[15] ^= 1;
  const auto c = derive_key(pw, other_salt, k_floor);
  auto other_pw = pw;
  other_pw[0] ^= 1;
  const auto d = derive_key(other_pw, salt, k_floor);
  ASSERT_TRUE(c.has_value() && d.has_value());
  EXPECT_NE(key_bytes(*a), key_bytes(*c));
  EXPECT_NE(key_bytes(*a), key_bytes(*d));
}

TEST(DeriveKey, AgreesWithLibsodiumForOneLane) {
  // libsodium's Argon2id is an independent implementation; it supports one lane only
  // and a 16-byte salt.
  ASSERT_EQ(crypto_pwhash_SALTBYTES, 16U);
  const std::vector<std::uint8_t> salt = from_hex("000102030405060708090a0b0c0d0e0f");
  // The empty passphrase is accepted by both sides. The other one holds multi-byte characters, 10
  // characters in 14 bytes, so a length counted in characters would give a different key.
  for (const std::string& pw : {std::string(""), std::string("pässwörd ✓")}) {
    for (const std::uint32_t t : {2U, 3U}) {
      const auto ours = derive_key(bytes_of(pw), salt, params(65'536, t, 1));
      ASSERT_TRUE(ours.has_value());
      std::array<std::uint8_t, 32> theirs{};
      // libsodium takes its memory limit in bytes where KdfParams counts KiB, hence the factor:
      // 65'536 * 1024 is 67'108'864 bytes. It has no lane argument, which is why ours is given 1.
      ASSERT_EQ(::crypto_pwhash(theirs.data(), theirs.size(), pw.data(), pw.size(), salt.data(), t, 65'536ULL * 1024,
                                crypto_pwhash_ALG_ARGON2ID13),
                0);
      EXPECT_EQ(key_bytes(*ours), std::vector<std::uint8_t>(theirs.begin(), theirs.end())) << pw << " t=" << t;
    }
  }
}

TEST(DeriveKey, HandlesTheLargestAcceptedMemoryAndLaneCounts) {
  const std::vector<std::uint8_t> salt(32, 1);
  // At 64 MiB, 16 lanes get 4'096 blocks of 1 KiB each. The lane count is an input to Argon2's
  // first hash as well as a way to split the memory, so wide and narrow must differ although
  // everything else is equal.
  const auto wide = derive_key(bytes_of("pw"), salt, params(65'536, 2, 16));
  const auto narrow = derive_key(bytes_of("pw"), salt, params(65'536, 2, 1));
  const auto big = derive_key(bytes_of("pw"), salt, params(262'144, 2, 4));
  ASSERT_TRUE(wide.has_value() && narrow.has_value() && big.has_value());
  EXPECT_NE(key_bytes(*wide), key_bytes(*narrow));
}

TEST(Argon2id, Rfc9106Section5_3) {
  const auto v = testing::load_vectors("rfc_vectors.json")["argon2id_rfc9106"];
  const auto password = from_hex(v["password"].get<std::string>());
  const auto salt = from_hex(v["salt"].get<std::string>());
  const auto secret = from_hex(v["secret"].get<std::string>());
  const auto ad = from_hex(v["associated_data"].get<std::string>());
  // argon2id takes no version argument, so the vector's version is checked here to make sure it
  // describes the same algorithm.
  ASSERT_EQ(v["version"].get<int>(), 0x13);
  // The output length is itself an input to Argon2, so the buffer must have exactly the vector's
  // tag length or the bytes would differ throughout.
  std::vector<std::uint8_t> tag(v["tag_length"].get<std::size_t>());
  // Called directly because derive_key leaves the secret and associated data empty and holds the
  // costs to the limits in check.
  ASSERT_TRUE(argon2id(Argon2idInputs{.password = password,
                                      .salt = salt,
                                      .secret = secret,
                                      .associated_data = ad,
                                      .m_cost_kib = v["memory_kib"].get<std::uint32_t>(),
                                      .t_cost = v["iterations"].get<std::uint32_t>(),
                                      .lanes = v["parallelism"].get<std::uint32_t>()},
                       tag));
  EXPECT_EQ(tag, from_hex(v["tag"].get<std::string>()));
}

}  // namespace
}  // namespace tarnwell::crypto::kdf
