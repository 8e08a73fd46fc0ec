/*
 * Runs Vault::health over a vault whose rows are edited directly with SQL, and compares the codes,
 * messages and key ids that come back. Set-up gives the envelopes the recommended KDF costs, so a
 * case sees an envelope finding only after it lowers them itself. Within a test the edits add up:
 * each step starts from the rows the previous one left, so moving or removing a step can change
 * what later ones see.
 */
#include <gtest/gtest.h>

#include "tarnwell/crypto/hash.hpp"
#include "vault_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::KeyPurpose;
namespace rows = storage::rows;

constexpr std::int64_t k_day = 86'400;
constexpr const char* k_set_created_at = "UPDATE key_records SET created_at = ?1 WHERE id = ?2";
constexpr const char* k_set_expires_at = "UPDATE key_records SET expires_at = ?1 WHERE id = ?2";

class HealthTest : public testing::VaultFixture {
 protected:
  void SetUp() override {
    VaultFixture::SetUp();
    // The template vault is made at the KDF floor; most cases want a clean envelope.
    sql("UPDATE unlock_envelopes SET kdf_params = ?1", {crypto::kdf::KdfParams::recommended().to_json()});
  }
  std::string identity_id() { return *VaultSeam::row(open_vault()).identity_key_id; }
  // The message after EXPECT_TRUE is evaluated only on failure, so error() is not called on a good
  // result.
  std::vector<HealthFinding> findings() {
    auto r = open_vault().health();
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return *r;
  }
  // Sets a column of the record `id` with `set` (?1 the time, ?2 the id) to now + offset and
  // reads the findings, retrying until the clock did not tick in between, so a boundary is
  // hit to the second.
  std::vector<HealthFinding> at_offset(const char* set, const std::string& id, std::int64_t offset) {
    for (;;) {
      const std::int64_t now = crypto::hash::now_unix();
      sql(set, {now + offset, id});
      auto r = findings();
      // Equal readings before and after mean that health() saw the same second. Without this, a
      // tick during the call would turn an age of exactly 90 days into 90 days and one second, and
      // the case that expects no finding would fail now and then.
      if (crypto::hash::now_unix() == now) {
        return r;
      }
    }
  }
};

TEST_F(HealthTest, EnvelopesBelowTheRecommendation) {
  EXPECT_TRUE(findings().empty());
  // The id is read inside a lambda so that the reader's store is released before the updates
  // below.
  const std::string envelope = [&] {
    const storage::Store store = reader();
    const std::string vault_id = rows::get_vault(store.connection())->value().id;
    return rows::active_envelopes(store.connection(), vault_id, "passphrase")->front().id;
  }();
  const HealthFinding weak{"kdf_upgrade_available",
                           "passphrase envelope " + envelope +
                               " uses Argon2id below the current recommendation \u2014 change the passphrase to upgrade",
                           std::nullopt};
  // Measured against 131072 KiB, 3 passes and 4 lanes, each set lowers a single cost: t_cost to 2,
  // memory to 65536, parallelism to 1. Each of the three comparisons thus has to raise the finding
  // by itself.
  for (const std::string params : {R"({"algorithm":"argon2id","version":1,"m_cost_kib":131072,"t_cost":2,"parallelism":4})",
                                   R"({"algorithm":"argon2id","version":1,"m_cost_kib":65536,"t_cost":3,"parallelism":4})",
                                   R"({"algorithm":"argon2id","version":1,"m_cost_kib":131072,"t_cost":3,"parallelism":1})"}) {
    sql("UPDATE unlock_envelopes SET kdf_params = ?1", {params});
    EXPECT_EQ(findings(), std::vector<HealthFinding>{weak}) << params;
  }
  // Text that does not parse is passed over by health(), so the result is empty and not an error.
  sql("UPDATE unlock_envelopes SET kdf_params = 'not json'");
  EXPECT_TRUE(findings().empty());
  // All three costs lie above those of the sets before, so the foreign algorithm name and version
  // are the only things left that could raise a finding.
  sql(R"(UPDATE unlock_envelopes SET kdf_params = '{"algorithm":"scrypt","version":9,"m_cost_kib":262144,"t_cost":8,"parallelism":16}')");
  EXPECT_TRUE(findings().empty()) << "only the three costs are compared";
}

TEST_F(HealthTest, KeysAtTheirBoundaries) {
  const std::string identity = identity_id();
  // Demands exactly one finding, so an extra one for the same key fails the test too.
  const auto only = [&](const std::vector<HealthFinding>& f, const std::string& code) {
    return f.size() == 1 && f[0].code == code && f[0].key_id == identity;
  };
  EXPECT_TRUE(at_offset(k_set_created_at, identity, -90 * k_day).empty());
  const auto unused = at_offset(k_set_created_at, identity, -90 * k_day - 1);
  ASSERT_TRUE(only(unused, "key_unused_90d"));
  EXPECT_EQ(unused[0].message, "key has never been used in 90 days \u2014 consider revoking it");
  // Needed by the later steps as well: created_at stays more than 90 days back, so without a last
  // use the 31-day case below would report key_unused_90d instead of nothing.
  sql("UPDATE key_records SET last_used_at = 1");
  EXPECT_TRUE(findings().empty()) << "a key that has signed is in use";

  // Exactly 30 days ahead already counts as expiring, while 31 days ahead does not.
  const auto expiring = at_offset(k_set_expires_at, identity, 30 * k_day);
  ASSERT_TRUE(only(expiring, "key_expiring"));
  EXPECT_EQ(expiring[0].message, "key expires within 30 days \u2014 rotate soon");
  EXPECT_TRUE(at_offset(k_set_expires_at, identity, 31 * k_day).empty());
  // One second past the expiry is enough for key_expired.
  const auto expired = at_offset(k_set_expires_at, identity, -1);
  ASSERT_TRUE(only(expired, "key_expired"));
  EXPECT_EQ(expired[0].message, "key has expired \u2014 rotate it");
  {
    const storage::Store store = reader();
    const std::string vault_id = rows::get_vault(store.connection())->value().id;
    EXPECT_EQ(rows::get_key_record(store.connection(), vault_id, identity)->value().status, "active")
        << "a locked vault reports the expiry without storing it";
  }

  // The expiry is cleared so that the revoked status alone decides the finding.
  sql("UPDATE key_records SET expires_at = NULL, status = 'revoked'");
  const auto revoked = findings();
  ASSERT_TRUE(only(revoked, "revoked_key_not_destroyed"));
  EXPECT_EQ(revoked[0].message,
            "revoked key still holds private material \u2014 destroy it once history no longer needs it");
  // With the ciphertext gone there is nothing left to destroy, so even a compromised key yields no
  // finding.
  sql("UPDATE key_records SET private_key_ct = NULL, status = 'compromised'");
  EXPECT_TRUE(findings().empty());
}

TEST_F(HealthTest, EnvelopeFindingsComeFirstThenKeysInListingOrder) {
  sql("UPDATE unlock_envelopes SET kdf_params = ?1", {testing::floor_options().kdf.to_json()});
  Vault vault = unlocked_vault();
  const KeyView a = vault.generate_key({.label = "a", .purpose = KeyPurpose::FileSigning}).value();
  const KeyView b = vault.generate_key({.label = "b", .purpose = KeyPurpose::FileSigning}).value();
  // b is made after a but given the earlier creation time, 1000 against 2000, so the expected
  // order b, a shows that the listing follows created_at and not the order of generation. Its
  // expiry of 2000 is long past, hence key_expired.
  sql("UPDATE key_records SET created_at = 1000, expires_at = 2000 WHERE id = ?1", {b.id});
  sql("UPDATE key_records SET created_at = 2000, status = 'compromised' WHERE id = ?1", {a.id});
  std::vector<std::string> codes;
  for (const HealthFinding& f : findings()) {
    // The suffix ties each code to its key. The envelope finding has no key_id, equals neither id
    // and stays bare.
    codes.push_back(f.code + (f.key_id == a.id ? ":a" : f.key_id == b.id ? ":b" : ""));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"kdf_upgrade_available", "key_expired:b", "revoked_key_not_destroyed:a"}));
}

}  // namespace
}  // namespace tarnwell::core
