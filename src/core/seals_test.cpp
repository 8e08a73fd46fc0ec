/*
 * Checks the seals on vault rows and key records: which fields they cover, how the bytes under
 * them are laid out, and what the two check functions answer. The layout test rebuilds the MAC
 * input by hand, while the coverage test edits one field at a time and compares seals. The storage
 * test goes the whole way: insert a record without a seal, see it refused, reseal it, read it back
 * and alter it. Vault seals use the AuditDetails key and record seals the KeyMetadata key, so a
 * seal only matches under the right domain key of the same key set.
 */
#include "tarnwell/core/seals.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "test_fixture.hpp"
#include "tarnwell/crypto/blake3.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::core {
namespace {

using contracts::Domain;
using contracts::ErrorCode;
using storage::rows::KeyRecordRow;
using storage::rows::VaultRow;
using testing::full_key_set;

// Returns a reference into `keys`, so the key set must outlive the result. The domain must already
// be set, because the expected is dereferenced without a test.
const crypto::Key32& key_of(const UnlockedKeys& keys, Domain d) { return keys.domain(d)->get(); }

// Leaves `expires_at`, `rotated_at`, `revoked_at`, `destroyed_at` and `record_mac` unset, so a
// test can tell absent from present. `private_key_ct` has to be non-empty because the coverage
// test flips its first byte.
KeyRecordRow sample_record(const std::string& vault_id) {
  KeyRecordRow r;
  r.id = "key_0000000000000000000000000000000a";
  r.vault_id = vault_id;
  r.label_ct = storage::rows::Bytes{1, 2, 3};
  r.key_type = "signing";
  r.algorithm = "ed25519";
  r.purpose = "message_signing";
  r.public_key = storage::rows::Bytes(44, 7);
  r.private_key_ct = storage::rows::Bytes{9, 9};
  r.pkek_wrapped = storage::rows::Bytes{8};
  r.created_at = 1700000000;
  r.activated_at = 1700000000;
  r.status = "active";
  r.origin = "generated";
  r.export_policy = "non_exportable";
  r.usage_policy = "{}";
  r.fingerprint = "sha256:" + std::string(64, '0');
  r.version = 1;
  return r;
}

// Appends the highest byte first, whatever the host's byte order: 21 becomes seven zero bytes and
// then 0x15.
void be64(std::string& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
}

// Gets a second opinion from the b3sum program, which in keyed mode reads the 32 raw key bytes
// from standard input and the message from a file. Returns 64 hex digits, or an empty string if
// the pipe fails or gives no output.
std::string b3sum_keyed(const crypto::Key32& key, const std::string& input, const std::filesystem::path& dir) {
  const auto key_path = dir / "key";
  const auto input_path = dir / "input";
  // Both streams are temporaries, so each file is flushed and closed at the end of its statement,
  // before the command below reads it.
  std::ofstream(key_path, std::ios::binary).write(reinterpret_cast<const char*>(key.bytes().data()), 32);
  std::ofstream(input_path, std::ios::binary) << input;
  const std::string cmd = "b3sum --keyed --no-names " + input_path.string() + " < " + key_path.string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  // One line of output is 64 digits and a newline, which fits with its terminator.
  char out[128] = {};
  const bool ok = pipe != nullptr && std::fgets(out, sizeof out, pipe) != nullptr;
  if (pipe != nullptr) {
    ::pclose(pipe);
  }
  return ok ? std::string(out, 64) : std::string();
}

class SealsTest : public testing::StoreFixture {};

// Pins the exact bytes under the vault seal. A change to the order, the tag or the integer
// encoding fails here, as it would make seals already stored stop matching.
TEST_F(SealsTest, VaultSealInputIsTheLengthPrefixedComponents) {
  const UnlockedKeys keys = full_key_set();
  VaultRow row = testing::sample_vault_row("vlt_x");
  row.identity_key_id.reset();
  row.max_audit_seq = 5;
  row.max_checkpoint_seq = 3;

  std::string input;
  // Every component follows its own length as eight big-endian bytes, so bytes cannot move from
  // one component to its neighbour and leave the input the same.
  be64(input, 21);
  input += "tarnwell-vault-mac-v1";
  be64(input, 5);
  input += "vlt_x";
  // An integer is a length of 9, a 0x01 byte and eight value bytes, 17 bytes in all.
  for (const std::int64_t v : {std::int64_t{1}, std::int64_t{1700000000}}) {
    be64(input, 9);
    input.push_back('\x01');
    be64(input, static_cast<std::uint64_t>(v));
  }
  be64(input, 0);  // the absent identity key id: its length field alone
  for (const std::int64_t v : {std::int64_t{5}, std::int64_t{3}}) {
    be64(input, 9);
    input.push_back('\x01');
    be64(input, static_cast<std::uint64_t>(v));
  }
  // Guards the hand-built input itself: 29 for the tag, 13 for the id, 34 for two integers, 8 for
  // the absent id and 34 for the last two make 118.
  ASSERT_EQ(input.size(), 118U);

  const crypto::Key32& key = key_of(keys, Domain::AuditDetails);
  const Seal seal = compute_vault_mac(key, row);
  const auto expected = crypto::blake3::keyed_hash(
      key.bytes(), {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
  EXPECT_EQ(seal, expected);
  // The outside check runs only where the shell finds b3sum; elsewhere the comparison above stands
  // alone.
  if (std::system("command -v b3sum > /dev/null 2>&1") == 0) {
    EXPECT_EQ(b3sum_keyed(key, input, m_dir), crypto::hash::hex(seal));
  }

  // An empty id and an absent one both encode as a bare zero length, so they share a seal.
  VaultRow empty_identity = row;
  empty_identity.identity_key_id = "";
  EXPECT_EQ(compute_vault_mac(key, empty_identity), seal);
  VaultRow other = row;
  other.max_audit_seq = 4;
  EXPECT_NE(compute_vault_mac(key, other), seal);
  // The same row under another domain's key gives another seal.
  EXPECT_NE(compute_vault_mac(key_of(keys, Domain::KeyMetadata), row), seal);
}

// Splits the record's fields into those whose change must alter the seal and those whose change
// must not. A new column belongs in one of the two tables.
TEST_F(SealsTest, RecordSealCoversExactlyTheSealedFields) {
  const UnlockedKeys keys = full_key_set();
  const crypto::Key32& key = key_of(keys, Domain::KeyMetadata);
  const KeyRecordRow base = sample_record("vlt_1");
  const Seal seal = compute_record_mac(key, base);

  using Edit = std::function<void(KeyRecordRow&)>;
  // Each edit must really differ from the base record. Some are chosen for a fine distinction:
  // `expires_at` set to 0 differs from unset, and `{ }` differs from `{}` because the policy is
  // sealed as text and not by its meaning.
  const std::pair<const char*, Edit> sealed[] = {
      {"vault_id", [](KeyRecordRow& r) { r.vault_id = "vlt_2"; }},
      {"id", [](KeyRecordRow& r) { r.id += "b"; }},
      {"public_key", [](KeyRecordRow& r) { r.public_key[0] ^= 1; }},
      {"fingerprint", [](KeyRecordRow& r) { r.fingerprint.back() = '1'; }},
      {"algorithm", [](KeyRecordRow& r) { r.algorithm = "ecdsa_p256"; }},
      {"purpose", [](KeyRecordRow& r) { r.purpose = "policy_signing"; }},
      {"key_type", [](KeyRecordRow& r) { r.key_type = "agreement"; }},
      {"status", [](KeyRecordRow& r) { r.status = "revoked"; }},
      {"origin", [](KeyRecordRow& r) { r.origin = "imported"; }},
      {"export_policy", [](KeyRecordRow& r) { r.export_policy = "encrypted_only"; }},
      {"usage_policy", [](KeyRecordRow& r) { r.usage_policy = "{ }"; }},
      {"created_at", [](KeyRecordRow& r) { r.created_at += 1; }},
      {"activated_at", [](KeyRecordRow& r) { r.activated_at.reset(); }},
      {"expires_at", [](KeyRecordRow& r) { r.expires_at = 0; }},
      {"rotated_at", [](KeyRecordRow& r) { r.rotated_at = 1; }},
      {"revoked_at", [](KeyRecordRow& r) { r.revoked_at = 1; }},
      {"destroyed_at", [](KeyRecordRow& r) { r.destroyed_at = 1; }},
      {"supersedes_key_id", [](KeyRecordRow& r) { r.supersedes_key_id = "key_1"; }},
      {"version", [](KeyRecordRow& r) { r.version = 2; }},
      {"private_key_ct presence", [](KeyRecordRow& r) { r.private_key_ct.reset(); }},
  };
  for (const auto& [name, edit] : sealed) {
    // Starts from a fresh copy each time, so a changed seal can only come from this one edit.
    KeyRecordRow r = base;
    edit(r);
    EXPECT_NE(compute_record_mac(key, r), seal) << name;
  }
  // `last_used_at` has to stay outside the seal, since signing updates that column without
  // resealing. For `private_key_ct` the seal notes whether it is there but not what it holds,
  // hence its entry in both tables.
  const std::pair<const char*, Edit> unsealed[] = {
      {"last_used_at", [](KeyRecordRow& r) { r.last_used_at = 1800000000; }},
      {"label_ct", [](KeyRecordRow& r) { r.label_ct = storage::rows::Bytes{4}; }},
      {"description_ct", [](KeyRecordRow& r) { r.description_ct = storage::rows::Bytes{4}; }},
      {"metadata_ct", [](KeyRecordRow& r) { r.metadata_ct = storage::rows::Bytes{4}; }},
      {"private_key_ct content", [](KeyRecordRow& r) { (*r.private_key_ct)[0] ^= 1; }},
      {"pkek_wrapped", [](KeyRecordRow& r) { r.pkek_wrapped.reset(); }},
      {"hardware_reference", [](KeyRecordRow& r) { r.hardware_reference = "hw"; }},
      {"platform_reference", [](KeyRecordRow& r) { r.platform_reference = "pl"; }},
      {"parent_key_id", [](KeyRecordRow& r) { r.parent_key_id = "key_2"; }},
      {"record_mac", [](KeyRecordRow& r) { r.record_mac = storage::rows::Bytes(32, 1); }},
  };
  for (const auto& [name, edit] : unsealed) {
    KeyRecordRow r = base;
    edit(r);
    EXPECT_EQ(compute_record_mac(key, r), seal) << name;
  }
}

TEST_F(SealsTest, ResealStoresASealThatTheCheckAccepts) {
  const UnlockedKeys keys = full_key_set();
  const VaultRow vault = testing::sample_vault_row();
  ASSERT_TRUE(storage::rows::insert_vault(conn(), vault).has_value());
  KeyRecordRow record = sample_record(vault.id);
  ASSERT_TRUE(storage::rows::insert_key_record(conn(), record).has_value());

  auto unsealed = storage::rows::get_key_record(conn(), vault.id, record.id);
  ASSERT_TRUE(unsealed.has_value() && unsealed->has_value());
  // A record that has no seal yet is refused just like one with a wrong seal, so inserting a row
  // is not enough to make it pass.
  const auto missing = check_record_seal(keys, **unsealed);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrorCode::CryptoFailure);
  EXPECT_EQ(missing.error().message(),
            "key record key_0000000000000000000000000000000a failed its integrity check \u2014 its public key, "
            "status, or policy was altered outside Tarnwell");

  // The change is made only in memory; that it reads back as revoked shows that resealing writes
  // the row's fields along with the seal.
  record.status = "revoked";
  ASSERT_TRUE(reseal_key_record(conn(), keys, record).has_value());
  auto stored = storage::rows::get_key_record(conn(), vault.id, record.id);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->status, "revoked");
  EXPECT_TRUE(check_record_seal(keys, **stored).has_value());

  // Puts the old status back but keeps the seal made for the revoked one, as a direct edit of the
  // database would.
  KeyRecordRow tampered = **stored;
  tampered.status = "active";
  EXPECT_FALSE(check_record_seal(keys, tampered).has_value());
  // Another vault's key set cannot vouch for this record.
  EXPECT_FALSE(check_record_seal(full_key_set(), **stored).has_value());
}

TEST_F(SealsTest, VaultSealCheck) {
  const UnlockedKeys keys = full_key_set();
  VaultRow row = testing::sample_vault_row();
  // The sample row carries no seal. The vault check reports this as a broken audit chain, where
  // the record check reports a crypto failure.
  const auto missing = check_vault_seal(keys, row);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrorCode::AuditChainBroken);
  EXPECT_EQ(missing.error().message(),
            "vault state failed its integrity check \u2014 identity key or audit high-water marks were altered");
  const Seal seal = compute_vault_mac(key_of(keys, Domain::AuditDetails), row);
  // The row keeps its seal as a byte vector, so the fixed-size seal is copied over.
  row.state_mac = storage::rows::Bytes(seal.begin(), seal.end());
  EXPECT_TRUE(check_vault_seal(keys, row).has_value());
  // Lowering the audit mark by one, as hiding the newest event would need, breaks the seal.
  row.max_audit_seq -= 1;
  EXPECT_FALSE(check_vault_seal(keys, row).has_value());
}

// A key set built from its first key alone has no domain keys, and asking for one gives an error
// that names the domain, not an empty key.
TEST(UnlockedKeys, MissingDomainKeyIsNamed) {
  const UnlockedKeys keys(crypto::keys::random_key32());
  EXPECT_EQ(keys.first_missing(), Domain::PrivateKeys);
  const auto r = keys.domain(Domain::KeyMetadata);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::CryptoFailure);
  EXPECT_EQ(r.error().message(), "domain key missing: key_metadata");
  EXPECT_EQ(full_key_set().first_missing(), std::nullopt);
  UnlockedKeys fresh(crypto::keys::random_key32());
  // With every domain but Sync filled, `first_missing` has to look past all the others to find the
  // gap.
  for (const Domain d : contracts::all_domains()) {
    if (d != Domain::Sync) {
      fresh.set_domain(d, crypto::keys::random_key32());
    }
  }
  EXPECT_EQ(fresh.first_missing(), Domain::Sync);
  EXPECT_TRUE(keys.in_locked_memory());
}

}  // namespace
}  // namespace tarnwell::core
