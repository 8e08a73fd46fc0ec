/*
 * Checks the SQLite row layer by writing typed rows through its insert and update functions and
 * reading them back, both through the layer and with raw SQL. The two routes complement each
 * other: a round trip alone would pass if a write and a read swapped the same two columns, so raw
 * SQL pins values to column names. The fixture gives a test its own database file, and small
 * builders make rows with predictable contents. Expected errors are compared by kind or by full
 * value, and raw SQL also creates states the layer would not write itself, such as gaps, moved
 * events and wrongly typed columns.
 */
#include "tarnwell/storage/rows.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "statement.hpp"

namespace tarnwell::storage::rows {
namespace {

namespace fs = std::filesystem;

// Owns one temporary directory and the store opened inside it. The helpers go through conn(), so
// they need SetUp to have opened the store. A failed ASSERT inside a void helper returns from that
// helper only; the calling test is marked as failed but keeps running.
class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel test processes, and tests within one process, from
    // sharing a directory.
    m_dir = fs::temp_directory_path() / ("tarnwell-rows-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended without TearDown can leave a directory behind, and process ids are reused,
    // so old contents are cleared before the database is opened.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    auto store = Store::open(m_dir / "vault.db");
    // When this fails, SetUp returns with m_store still empty; GoogleTest then skips the test body
    // but still runs TearDown, which copes with an empty optional.
    ASSERT_TRUE(store.has_value()) << store.error().display();
    m_store.emplace(std::move(*store));
  }
  void TearDown() override {
    // The store is destroyed before its directory is deleted, so the database is no longer held
    // open when its files go.
    m_store.reset();
    fs::remove_all(m_dir);
  }
  // Dereferences m_store without a check, so it may be called only between a successful SetUp and
  // TearDown.
  Connection conn() const { return m_store->connection(); }

  void add_vault(const std::string& id, std::int64_t created_at = 10) {
    ASSERT_TRUE(insert_vault(conn(), VaultRow{.id = id, .format_version = 1, .created_at = created_at}).has_value());
  }
  // Runs fixed fixture SQL (deletions and deliberate damage) that the row layer never issues.
  void exec(const char* sql) {
    const auto r = execute_batch(conn(), sql);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  // The first row of `sql`, each column as SQLite's quote() renders it.
  std::vector<std::string> quoted(const char* sql) const {
    // Stays null if the prepare fails. SQLite then answers the step with a misuse code and treats
    // the finalize as a no-op, so the caller gets an empty vector beside the reported failure.
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(::sqlite3_prepare_v2(conn().raw(), sql, -1, &stmt, nullptr), SQLITE_OK);
    std::vector<std::string> out;
    // Steps once, so later rows are ignored. A query without a WHERE clause therefore needs a
    // table that holds a single row at that moment.
    if (::sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < ::sqlite3_column_count(stmt); ++i) {
        // The text pointer is null for an SQL NULL, which could not be turned into a string.
        // Wrapping each column in quote() avoids that, because it renders NULL as the word NULL.
        out.emplace_back(reinterpret_cast<const char*>(::sqlite3_column_text(stmt, i)));
      }
    }
    ::sqlite3_finalize(stmt);
    return out;
  }

  // Must outlive m_store, whose database file lies inside it.
  fs::path m_dir;
  // Optional because the store can only be created in SetUp, and so that TearDown can close it at
  // a chosen moment.
  std::optional<Store> m_store;
};

// The value of a row function that must succeed; a failure is reported and yields T{}.
template <class T>
T ok(std::expected<T, StorageError> r) {
  if (!r.has_value()) {
    // ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. The test
    // goes on with T{}, which usually makes the following comparison fail as well.
    ADD_FAILURE() << r.error().display();
    return T{};
  }
  return *std::move(r);
}

// `bytes` as SQLite's quote() writes a blob.
std::string blob_literal(const Bytes& bytes) {
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string out = "X'";
  for (const std::uint8_t b : bytes) {
    // High half first, then low half: 0xab gives index 10 and then 11, so 'A' and 'B'. The digits
    // are upper case because quote() writes them so and the comparison is on exact text.
    out += k_digits[b >> 4];
    out += k_digits[b & 0x0f];
  }
  return out + "'";
}

// Every optional field present and every value distinct, so a misplaced column shows.
KeyRecordRow full_key(std::string id, std::string vault_id, std::string fingerprint) {
  return KeyRecordRow{
      .id = std::move(id), .vault_id = std::move(vault_id), .label_ct = Bytes{1}, .description_ct = Bytes{2},
      .key_type = "signing", .algorithm = "ed25519", .purpose = "message_signing", .public_key = Bytes{3},
      .private_key_ct = Bytes{4}, .pkek_wrapped = Bytes{5}, .hardware_reference = "hw", .platform_reference = "pf",
      .created_at = 100, .activated_at = 101, .last_used_at = 102, .expires_at = 103, .rotated_at = 104,
      .revoked_at = 105, .destroyed_at = 106, .status = "active", .origin = "generated_locally",
      .export_policy = "non_exportable", .usage_policy = "{\"v\":1}", .parent_key_id = "key_parent",
      .supersedes_key_id = "key_old", .fingerprint = std::move(fingerprint), .metadata_ct = Bytes{6}, .version = 7,
      .record_mac = Bytes{8}};
}

// Only the required fields; an empty label is present, not absent.
KeyRecordRow sparse_key(std::string id, std::string vault_id, std::string fingerprint, std::int64_t created_at) {
  // Label is set to empty bytes while the description is left out, so a round trip shows whether
  // an empty blob and NULL stay distinct.
  return KeyRecordRow{.id = std::move(id), .vault_id = std::move(vault_id), .label_ct = Bytes{},
                      .key_type = "agreement", .algorithm = "x25519", .purpose = "key_agreement",
                      .public_key = Bytes{9, 9}, .created_at = created_at, .status = "active", .origin = "imported",
                      .export_policy = "encrypted_only", .usage_policy = "{}", .fingerprint = std::move(fingerprint),
                      .version = 1};
}

// Contents follow from the number: event 2 has ts 1002, details {"n":2} and a hash of 32 bytes of
// 0x02. The cast keeps the low byte only, so hashes are distinct for numbers below 256. The
// previous hash is always zeros, so these events do not form a linked chain.
AuditEventRow event(std::int64_t seq, std::string vault_id = "vlt_1") {
  return AuditEventRow{.seq = seq, .vault_id = std::move(vault_id), .ts = 1000 + seq, .event_type = "signed",
                       .details = "{\"n\":" + std::to_string(seq) + "}", .prev_hash = Bytes(32, 0),
                       .hash = Bytes(32, static_cast<std::uint8_t>(seq))};
}

// Keeps the order of the input, so comparing the result checks the order of a query as well as its
// contents.
std::vector<std::int64_t> seqs(const std::vector<AuditEventRow>& events) {
  std::vector<std::int64_t> out;
  for (const AuditEventRow& e : events) {
    out.push_back(e.seq);
  }
  return out;
}

TEST_F(RowsTest, VaultRowsEarliestFirstAndColumnsInPlace) {
  EXPECT_EQ(ok(vault_count(conn())), 0);
  const auto none = get_vault(conn());
  // An empty table is a successful read with no row, not an error: the outer expected holds a
  // value and the optional inside it is empty.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The numbers all differ, so two swapped integer columns would show in the raw read below.
  const VaultRow full{.id = "vlt_b", .format_version = 1, .created_at = 5, .identity_key_id = "key_i",
                      .max_audit_seq = 11, .max_checkpoint_seq = 12, .state_mac = Bytes{0xab, 0xcd}};
  ASSERT_TRUE(insert_vault(conn(), full).has_value());
  EXPECT_EQ(quoted("SELECT quote(id), quote(format_version), quote(created_at), quote(identity_key_id),"
                   " quote(max_audit_seq), quote(max_checkpoint_seq), quote(state_mac) FROM vault"),
            (std::vector<std::string>{"'vlt_b'", "1", "5", "'key_i'", "11", "12", "X'ABCD'"}));
  EXPECT_EQ(ok(get_vault(conn())), std::optional<VaultRow>(full));

  // Later-created rows, and an equally early row with a larger id, do not displace it;
  // an equally early row with a smaller id does.
  add_vault("vlt_a", 6);
  // Ties with vlt_b at creation time 5, so the id decides, and 'vlt_b' sorts before 'vlt_c'.
  add_vault("vlt_c", 5);
  // The fallback row turns a missing vault into a failed comparison instead of a dereference of an
  // empty optional.
  EXPECT_EQ(ok(get_vault(conn())).value_or(VaultRow{}).id, "vlt_b");
  add_vault("vlt_0", 5);
  const auto earliest = get_vault(conn());
  // Both layers are checked, the read itself and the presence of a row, because the lines below
  // dereference through both.
  ASSERT_TRUE(earliest.has_value() && earliest->has_value());
  EXPECT_EQ((*earliest)->id, "vlt_0");
  EXPECT_FALSE((*earliest)->identity_key_id.has_value());
  EXPECT_FALSE((*earliest)->state_mac.has_value());
  EXPECT_EQ(ok(vault_count(conn())), 4);
}

TEST_F(RowsTest, VaultUpdatesAndMissingVault) {
  add_vault("vlt_1");
  const Bytes mac(32, 0x5a);
  // Sets the identity key together with a new state MAC. The marks update that follows replaces
  // that MAC, which is why the read expects bytes of 0x6b and not 0x5a.
  ASSERT_TRUE(set_vault_identity_key(conn(), "vlt_1", "key_id", mac).has_value());
  ASSERT_TRUE(update_vault_marks(conn(), "vlt_1", 40, 30, Bytes(32, 0x6b)).has_value());
  const VaultRow got = ok(get_vault(conn())).value_or(VaultRow{});
  EXPECT_EQ(got.identity_key_id, "key_id");
  EXPECT_EQ(got.max_audit_seq, 40);
  EXPECT_EQ(got.max_checkpoint_seq, 30);
  EXPECT_EQ(got.state_mac, Bytes(32, 0x6b));

  // Both calls run while the list is being built, before the loop body. An update that matches no
  // vault must report not-found with the id, rather than succeed with nothing changed.
  for (const auto& r : {set_vault_identity_key(conn(), "vlt_2", "key_id", mac),
                        update_vault_marks(conn(), "vlt_2", 1, 1, mac)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), StorageError::not_found("vault vlt_2"));
    EXPECT_EQ(r.error().display(), "row not found: vault vlt_2");
  }
}

TEST_F(RowsTest, KeyRecordsRoundTripByIdFingerprintAndList) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  const KeyRecordRow full = full_key("key_a", "vlt_1", "sha256:aa");
  ASSERT_TRUE(insert_key_record(conn(), full).has_value());
  // Runs while key_a is the only record, since the query has no WHERE clause.
  EXPECT_EQ(quoted("SELECT quote(id), quote(vault_id), quote(label_ct), quote(description_ct), quote(key_type),"
                   " quote(algorithm), quote(purpose), quote(public_key), quote(private_key_ct), quote(pkek_wrapped),"
                   " quote(hardware_reference), quote(platform_reference), quote(created_at), quote(activated_at),"
                   " quote(last_used_at), quote(expires_at), quote(rotated_at), quote(revoked_at),"
                   " quote(destroyed_at), quote(status), quote(origin), quote(export_policy), quote(usage_policy),"
                   " quote(parent_key_id), quote(supersedes_key_id), quote(fingerprint), quote(metadata_ct),"
                   " quote(version), quote(record_mac) FROM key_records"),
            (std::vector<std::string>{"'key_a'", "'vlt_1'", "X'01'", "X'02'", "'signing'", "'ed25519'",
                                      "'message_signing'", "X'03'", "X'04'", "X'05'", "'hw'", "'pf'", "100", "101",
                                      "102", "103", "104", "105", "106", "'active'", "'generated_locally'",
                                      "'non_exportable'", "'{\"v\":1}'", "'key_parent'", "'key_old'", "'sha256:aa'",
                                      "X'06'", "7", "X'08'"}));

  // Listed by creation time, then id: key_c and key_b share a time, key_a is the newest.
  const KeyRecordRow b = sparse_key("key_b", "vlt_1", "sha256:bb", 50);
  const KeyRecordRow c = sparse_key("key_c", "vlt_1", "sha256:cc", 50);
  // key_c goes in before key_b, so a listing that merely followed insertion order would not match.
  ASSERT_TRUE(insert_key_record(conn(), c).has_value());
  ASSERT_TRUE(insert_key_record(conn(), b).has_value());
  // Created at time 1, this record would head the list if the query forgot to filter by vault.
  ASSERT_TRUE(insert_key_record(conn(), sparse_key("key_d", "vlt_2", "sha256:dd", 1)).has_value());

  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_a")), std::optional<KeyRecordRow>(full));
  // Compares the whole row, so the empty label must come back as present and the omitted fields as
  // absent.
  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_b")), std::optional<KeyRecordRow>(b));
  EXPECT_EQ(ok(get_key_by_fingerprint(conn(), "vlt_1", "sha256:cc")), std::optional<KeyRecordRow>(c));
  // Another vault's key is invisible by id and by fingerprint.
  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_d")), std::optional<KeyRecordRow>());
  EXPECT_EQ(ok(get_key_by_fingerprint(conn(), "vlt_1", "sha256:dd")), std::optional<KeyRecordRow>());
  EXPECT_EQ(ok(list_key_records(conn(), "vlt_1")), (std::vector<KeyRecordRow>{b, c, full}));
  // No vault vlt_3 was added; listing its keys gives an empty list and not an error.
  EXPECT_EQ(ok(list_key_records(conn(), "vlt_3")), std::vector<KeyRecordRow>{});
}

// A listing carries the listed columns of exactly the rows list_key_records gives, in its
// order; the sealed label and description only when asked for.
TEST_F(RowsTest, KeyListingsAreTheListedColumnsOfTheListedRecords) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  ASSERT_TRUE(insert_key_record(conn(), full_key("key_a", "vlt_1", "sha256:aa")).has_value());
  ASSERT_TRUE(insert_key_record(conn(), sparse_key("key_c", "vlt_1", "sha256:cc", 50)).has_value());
  ASSERT_TRUE(insert_key_record(conn(), sparse_key("key_b", "vlt_1", "sha256:bb", 50)).has_value());
  ASSERT_TRUE(insert_key_record(conn(), sparse_key("key_d", "vlt_2", "sha256:dd", 1)).has_value());
  const std::vector<KeyRecordRow> records = ok(list_key_records(conn(), "vlt_1"));
  // Both modes must agree on everything except the two sealed columns, which Skip leaves empty
  // even where the record has them.
  for (const SealedText sealed : {SealedText::Skip, SealedText::Read}) {
    const std::vector<KeyListingRow> listed = ok(list_key_listings(conn(), "vlt_1", sealed));
    // Fatal, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(listed.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const KeyRecordRow& r = records[i];
      // Selects the expected sealed fields. The private key flag is expected in both modes, so it
      // must not depend on whether sealed text was read.
      const bool read = sealed == SealedText::Read;
      const KeyListingRow expected{.id = r.id,
                                   .label_ct = read ? r.label_ct : std::nullopt,
                                   .description_ct = read ? r.description_ct : std::nullopt,
                                   .algorithm = r.algorithm,
                                   .purpose = r.purpose,
                                   .created_at = r.created_at,
                                   .activated_at = r.activated_at,
                                   .last_used_at = r.last_used_at,
                                   .expires_at = r.expires_at,
                                   .rotated_at = r.rotated_at,
                                   .revoked_at = r.revoked_at,
                                   .destroyed_at = r.destroyed_at,
                                   .status = r.status,
                                   .origin = r.origin,
                                   .export_policy = r.export_policy,
                                   .usage_policy = r.usage_policy,
                                   .supersedes_key_id = r.supersedes_key_id,
                                   .fingerprint = r.fingerprint,
                                   .has_private_key = r.private_key_ct.has_value() ? 1 : 0};
      EXPECT_EQ(listed[i], expected) << r.id << (read ? " with" : " without") << " sealed text";
    }
  }
  // The full key holds material and a label; both sparse ones hold neither.
  EXPECT_EQ(ok(list_key_listings(conn(), "vlt_1", SealedText::Read)).back().has_private_key, 1);
  EXPECT_TRUE(ok(list_key_listings(conn(), "vlt_1", SealedText::Read)).back().label_ct.has_value());
  EXPECT_EQ(ok(list_key_listings(conn(), "vlt_1", SealedText::Skip)).front().has_private_key, 0);
  EXPECT_TRUE(ok(list_key_listings(conn(), "vlt_3", SealedText::Read)).empty());
}

TEST_F(RowsTest, FingerprintIsUniquePerVault) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  ASSERT_TRUE(insert_key_record(conn(), full_key("key_a", "vlt_1", "sha256:aa")).has_value());
  // The same fingerprint is accepted in a second vault, so uniqueness covers the pair of vault and
  // fingerprint.
  EXPECT_TRUE(insert_key_record(conn(), full_key("key_b", "vlt_2", "sha256:aa")).has_value());

  // The id is new and the vault exists, which leaves the fingerprint as the only clash and ties
  // the exact message to it.
  const auto again = insert_key_record(conn(), full_key("key_c", "vlt_1", "sha256:aa"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), StorageError::constraint("a key with this fingerprint already exists in the vault"));
  EXPECT_EQ(again.error().display(), "constraint violated: a key with this fingerprint already exists in the vault");
  // Every other constraint of the insert is reported the same way: a reused id, an unknown vault.
  for (const KeyRecordRow& bad : {full_key("key_a", "vlt_1", "sha256:ee"), full_key("key_e", "vlt_9", "sha256:ee")}) {
    // The fingerprint here is unused in both rows, so the failure comes from the id or the vault.
    // Only the kind is checked, not the message.
    const auto r = insert_key_record(conn(), bad);
    ASSERT_FALSE(r.has_value()) << bad.id;
    EXPECT_EQ(r.error().kind(), StorageError::Kind::Constraint) << bad.id;
  }
  // Refused inserts leave nothing behind: vlt_1 still has just key_a.
  EXPECT_EQ(ok(list_key_records(conn(), "vlt_1")).size(), 1U);
}

TEST_F(RowsTest, UpdateKeyRecordWritesOnlyTheChangeableColumns) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  const KeyRecordRow original = sparse_key("key_a", "vlt_1", "sha256:aa", 50);
  ASSERT_TRUE(insert_key_record(conn(), original).has_value());

  // A row in which every field differs, including the ones that must never change.
  KeyRecordRow changed = full_key("key_a", "vlt_1", "sha256:zz");
  // Both builders use "active", so without this line an update that skipped the status column
  // would go unnoticed.
  changed.status = "revoked";
  ASSERT_TRUE(update_key_record(conn(), changed).has_value());

  // Starts from the stored row and copies over just the columns an update may write. Whatever is
  // not copied must survive: created_at stays 50 and not 100, and the fingerprint stays sha256:aa
  // and not sha256:zz. A new changeable column has to be added here too.
  KeyRecordRow expected = original;
  expected.status = changed.status;
  expected.activated_at = changed.activated_at;
  expected.last_used_at = changed.last_used_at;
  expected.expires_at = changed.expires_at;
  expected.rotated_at = changed.rotated_at;
  expected.revoked_at = changed.revoked_at;
  expected.destroyed_at = changed.destroyed_at;
  expected.supersedes_key_id = changed.supersedes_key_id;
  expected.private_key_ct = changed.private_key_ct;
  expected.pkek_wrapped = changed.pkek_wrapped;
  expected.export_policy = changed.export_policy;
  expected.usage_policy = changed.usage_policy;
  expected.version = changed.version;
  expected.record_mac = changed.record_mac;
  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_a")), std::optional<KeyRecordRow>(expected));

  // Optional columns go back to NULL when the row says so.
  ASSERT_TRUE(update_key_record(conn(), original).has_value());
  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_a")), std::optional<KeyRecordRow>(original));

  // The same id under another vault matches nothing and changes nothing.
  KeyRecordRow foreign = changed;
  // vlt_2 exists, so the update fails because the key is not in that vault, not because the vault
  // is unknown.
  foreign.vault_id = "vlt_2";
  const auto r = update_key_record(conn(), foreign);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), StorageError::not_found("key record key_a"));
  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_a")), std::optional<KeyRecordRow>(original));
}

TEST_F(RowsTest, TouchLastUsedLeavesTheSealAlone) {
  add_vault("vlt_1");
  KeyRecordRow key = full_key("key_a", "vlt_1", "sha256:aa");
  ASSERT_TRUE(insert_key_record(conn(), key).has_value());
  ASSERT_TRUE(touch_key_last_used(conn(), "key_a", 999).has_value());
  // An unknown id is accepted silently, unlike in update_key_record, which reports not-found.
  EXPECT_TRUE(touch_key_last_used(conn(), "key_missing", 999).has_value());
  // Only this field moves, from 102 to 999. The whole-row comparison then proves that the version
  // and record_mac stayed as they were.
  key.last_used_at = 999;
  EXPECT_EQ(ok(get_key_record(conn(), "vlt_1", "key_a")), std::optional<KeyRecordRow>(key));
}

TEST_F(RowsTest, ActiveEnvelopesFilterByVaultKindAndStatus) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  const auto envelope = [](std::string id, std::string vault_id, std::string kind, std::string status) {
    return EnvelopeRow{.id = std::move(id), .vault_id = std::move(vault_id), .kind = std::move(kind),
                       .salt = Bytes(32, 1), .kdf_params = "{\"m\":65536}", .wrapped_vmk = Bytes{2, 3},
                       .created_at = 20, .updated_at = 21, .status = std::move(status)};
  };
  const EnvelopeRow good = envelope("env_1", "vlt_1", "passphrase", "active");
  // Each of the other three rows differs from the good one in a single filtered property: status,
  // kind or vault. Dropping any one condition from the query would let one extra row through.
  for (const EnvelopeRow& e : {good, envelope("env_2", "vlt_1", "passphrase", "retired"),
                               envelope("env_3", "vlt_1", "recovery", "active"),
                               envelope("env_4", "vlt_2", "passphrase", "active")}) {
    ASSERT_TRUE(insert_envelope(conn(), e).has_value()) << e.id;
  }
  EXPECT_EQ(quoted("SELECT quote(id), quote(vault_id), quote(kind), quote(salt), quote(kdf_params),"
                   " quote(wrapped_vmk), quote(created_at), quote(updated_at), quote(status)"
                   " FROM unlock_envelopes WHERE id = 'env_1'"),
            (std::vector<std::string>{"'env_1'", "'vlt_1'", "'passphrase'", blob_literal(Bytes(32, 1)),
                                      "'{\"m\":65536}'", "X'0203'", "20", "21", "'active'"}));
  EXPECT_EQ(ok(active_envelopes(conn(), "vlt_1", "passphrase")), std::vector<EnvelopeRow>{good});
  EXPECT_EQ(ok(active_envelopes(conn(), "vlt_3", "passphrase")), std::vector<EnvelopeRow>{});
}

TEST_F(RowsTest, LatestDomainKeysTakesTheHighestVersionPerDomain) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  ASSERT_TRUE(insert_domain_key(conn(), "vlt_1", "private_keys", 1, Bytes{1}, 10).has_value());
  ASSERT_TRUE(insert_domain_key(conn(), "vlt_1", "private_keys", 2, Bytes{2}, 11).has_value());
  ASSERT_TRUE(insert_domain_key(conn(), "vlt_1", "audit_details", 1, Bytes{3}, 10).has_value());
  // Version 3 is higher than anything in vlt_1, so a lookup that ignored the vault would return it
  // instead of version 2.
  ASSERT_TRUE(insert_domain_key(conn(), "vlt_2", "private_keys", 3, Bytes{4}, 10).has_value());
  // Only one row has version 2, so this filter picks it out without naming vault or domain.
  EXPECT_EQ(quoted("SELECT quote(vault_id), quote(domain), quote(version), quote(wrapped_key), quote(created_at)"
                   " FROM domain_keys WHERE version = 2"),
            (std::vector<std::string>{"'vlt_1'", "'private_keys'", "2", "X'02'", "11"}));

  auto latest = latest_domain_keys(conn(), "vlt_1");
  ASSERT_TRUE(latest.has_value());
  // Sorted here so that the test does not depend on the order in which the domains are returned.
  std::ranges::sort(*latest, {}, &DomainKeyRow::domain);
  EXPECT_EQ(*latest, (std::vector<DomainKeyRow>{{"audit_details", 1, Bytes{3}}, {"private_keys", 2, Bytes{2}}}));
  // A second key at the same version is a database error, not a silent replacement.
  const auto dup = insert_domain_key(conn(), "vlt_1", "private_keys", 2, Bytes{5}, 12);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind(), StorageError::Kind::Sqlite);
}

TEST_F(RowsTest, AuditSequenceSurvivesGapsAndDeletions) {
  add_vault("vlt_1");
  // Numbering starts at 1 on an empty table.
  EXPECT_EQ(ok(next_audit_seq(conn())), 1);
  EXPECT_EQ(ok(latest_audit_event(conn(), "vlt_1")), std::optional<AuditEventRow>());
  for (std::int64_t seq = 1; seq <= 5; ++seq) {
    ASSERT_TRUE(insert_audit_event(conn(), event(seq)).has_value());
  }
  EXPECT_EQ(quoted("SELECT quote(seq), quote(vault_id), quote(ts), quote(event_type), quote(details),"
                   " quote(length(prev_hash)), quote(hash) FROM audit_events WHERE seq = 2"),
            (std::vector<std::string>{"2", "'vlt_1'", "1002", "'signed'", "'{\"n\":2}'", "32",
                                      blob_literal(Bytes(32, 2))}));
  EXPECT_EQ(ok(next_audit_seq(conn())), 6);
  exec("DELETE FROM audit_events WHERE seq = 3");
  // A gap in the middle changes nothing: the highest remaining number is 5, so the next is 6.
  EXPECT_EQ(ok(next_audit_seq(conn())), 6);
  exec("DELETE FROM audit_events WHERE seq = 5");
  // With 5 deleted the highest is 4, so 5 is handed out again. The number comes from the rows
  // present, not from a counter that remembers deleted ones.
  EXPECT_EQ(ok(next_audit_seq(conn())), 5);
  EXPECT_EQ(ok(latest_audit_event(conn(), "vlt_1")), std::optional<AuditEventRow>(event(4)));
}

TEST_F(RowsTest, AuditSequenceCountsEventsMovedToAnotherVault) {
  // seq is unique across the table: an event whose vault id was edited still holds its
  // number, so the next one must come after it, and the move must be findable.
  add_vault("vlt_1");
  for (std::int64_t seq = 1; seq <= 4; ++seq) {
    ASSERT_TRUE(insert_audit_event(conn(), event(seq)).has_value());
  }
  // With no foreign event the result is an empty optional, not zero.
  EXPECT_EQ(ok(first_foreign_audit_seq(conn(), "vlt_1")), std::nullopt);
  // Moves the newest event as well as an earlier one, so that the next number and the latest event
  // of vlt_1 now depend on different rows.
  exec("UPDATE audit_events SET vault_id = 'vlt_9' WHERE seq IN (2, 4)");
  // Event 4 still holds the highest number. Looking at vlt_1 alone would find 3 and propose 4,
  // which is already taken.
  EXPECT_EQ(ok(next_audit_seq(conn())), 5);
  // Events 2 and 4 are both foreign; the lowest is reported.
  EXPECT_EQ(ok(first_foreign_audit_seq(conn(), "vlt_1")), std::optional<std::int64_t>(2));
  EXPECT_EQ(ok(latest_audit_event(conn(), "vlt_1")), std::optional<AuditEventRow>(event(3)));
}

TEST_F(RowsTest, LatestCheckpointSeqIsTheHighestOfTheVault) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  // A vault without checkpoints reports 0.
  EXPECT_EQ(ok(latest_checkpoint_seq(conn(), "vlt_1")), 0);
  // The highest for vlt_1, 9, is neither first nor last to be inserted, and the 20 belongs to
  // vlt_2. Taking the newest row or ignoring the vault would both give a wrong answer.
  for (const auto& [id, vault, upto] : {std::tuple{"acp_1", "vlt_1", 3}, std::tuple{"acp_2", "vlt_1", 9},
                                        std::tuple{"acp_3", "vlt_1", 6}, std::tuple{"acp_4", "vlt_2", 20}}) {
    CheckpointRow c;
    c.id = id;
    c.vault_id = vault;
    c.upto_seq = upto;
    c.chain_hash = Bytes(32, 1);
    c.statement = "{}";
    c.signature = Bytes(64, 2);
    c.signer_key_id = "key_1";
    ASSERT_TRUE(insert_checkpoint(conn(), c).has_value());
  }
  EXPECT_EQ(ok(latest_checkpoint_seq(conn(), "vlt_1")), 9);
}

TEST_F(RowsTest, AuditListsAscendAndTailTakesTheNewest) {
  add_vault("vlt_1");
  add_vault("vlt_2");
  // Interleave another vault's events so every query must filter by vault.
  for (std::int64_t seq = 1; seq <= 10; ++seq) {
    ASSERT_TRUE(insert_audit_event(conn(), event(seq)).has_value());
    // These take numbers 101 to 110, above all of vlt_1's, so an unfiltered tail would return only
    // them.
    ASSERT_TRUE(insert_audit_event(conn(), event(100 + seq, "vlt_2")).has_value());
  }
  using Seqs = std::vector<std::int64_t>;
  EXPECT_EQ(seqs(ok(list_audit_events(conn(), "vlt_1", 1))), (Seqs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The starting number is inclusive: 8 yields 8, 9 and 10, and a start past the end yields
  // nothing.
  EXPECT_EQ(seqs(ok(list_audit_events(conn(), "vlt_1", 8))), (Seqs{8, 9, 10}));
  EXPECT_EQ(seqs(ok(list_audit_events(conn(), "vlt_1", 11))), Seqs{});
  // The newest three are chosen but returned in ascending order, so the query cannot simply hand
  // back a descending scan.
  EXPECT_EQ(seqs(ok(tail_audit_events(conn(), "vlt_1", 3))), (Seqs{8, 9, 10}));
  // A limit above the number of events returns them all, and a limit of zero returns none.
  EXPECT_EQ(seqs(ok(tail_audit_events(conn(), "vlt_1", 50))), (Seqs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(seqs(ok(tail_audit_events(conn(), "vlt_1", 0))), Seqs{});
  EXPECT_EQ(ok(tail_audit_events(conn(), "vlt_1", 1)), std::vector<AuditEventRow>{event(10)});
  EXPECT_EQ(ok(latest_audit_event(conn(), "vlt_2")), std::optional<AuditEventRow>(event(110, "vlt_2")));
}

TEST_F(RowsTest, CheckpointsAndRevocations) {
  add_vault("vlt_1");
  const auto checkpoint = [](std::string id, std::int64_t upto) {
    return CheckpointRow{.id = std::move(id), .vault_id = "vlt_1", .upto_seq = upto, .chain_hash = Bytes{1},
                         .statement = "{\"upto_seq\":" + std::to_string(upto) + "}", .signature = Bytes{2},
                         .signer_key_id = "key_i", .created_at = 77};
  };
  const CheckpointRow late = checkpoint("chk_b", 9);
  const CheckpointRow early = checkpoint("chk_a", 4);
  // The later checkpoint is inserted first, so the ascending list expected below cannot come from
  // insertion order.
  ASSERT_TRUE(insert_checkpoint(conn(), late).has_value());
  ASSERT_TRUE(insert_checkpoint(conn(), early).has_value());
  EXPECT_EQ(quoted("SELECT quote(id), quote(vault_id), quote(upto_seq), quote(chain_hash), quote(statement),"
                   " quote(signature), quote(signer_key_id), quote(created_at) FROM audit_checkpoints"
                   " WHERE id = 'chk_a'"),
            (std::vector<std::string>{"'chk_a'", "'vlt_1'", "4", "X'01'", "'{\"upto_seq\":4}'", "X'02'", "'key_i'",
                                      "77"}));
  EXPECT_EQ(ok(list_checkpoints(conn(), "vlt_1")), (std::vector<CheckpointRow>{early, late}));
  // Only key records turn constraint failures into the constraint kind.
  const auto dup = insert_checkpoint(conn(), early);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind(), StorageError::Kind::Sqlite);

  // A revocation must name an existing key, so the key record goes in first; the orphan below
  // shows the refusal.
  ASSERT_TRUE(insert_key_record(conn(), full_key("key_a", "vlt_1", "sha256:aa")).has_value());
  const RevocationRow revocation{.id = "rev_1", .vault_id = "vlt_1", .key_id = "key_a", .reason = "lost_device",
                                 .revoked_at = 88, .statement = "{}", .signature = Bytes{3},
                                 .signer_key_id = "key_i"};
  ASSERT_TRUE(insert_revocation(conn(), revocation).has_value());
  EXPECT_EQ(quoted("SELECT quote(id), quote(vault_id), quote(key_id), quote(reason), quote(revoked_at),"
                   " quote(statement), quote(signature), quote(signer_key_id) FROM revocation_records"),
            (std::vector<std::string>{"'rev_1'", "'vlt_1'", "'key_a'", "'lost_device'", "88", "'{}'", "X'03'",
                                      "'key_i'"}));
  RevocationRow orphan = revocation;
  // A fresh id leaves the missing key as the only reason for the insert to fail.
  orphan.id = "rev_2";
  orphan.key_id = "key_missing";
  const auto r = insert_revocation(conn(), orphan);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), StorageError::Kind::Sqlite);
}

TEST_F(RowsTest, DamagedColumnsFailTheWholeRead) {
  add_vault("vlt_1");
  ASSERT_TRUE(insert_key_record(conn(), sparse_key("key_a", "vlt_1", "sha256:aa", 1)).has_value());
  // Each statement spoils one column of key_b with a value the reader must refuse. Integer
  // affinity in SQLite does not alter 'soon' or 1.5, since neither converts to an integer without
  // loss, so the wrong type reaches the reader.
  const char* damage[] = {
      "UPDATE key_records SET status = CAST(x'ff' AS TEXT) WHERE id = 'key_b'",  // not UTF-8
      "UPDATE key_records SET purpose = x'00' WHERE id = 'key_b'",               // blob for text
      "UPDATE key_records SET public_key = 'pk' WHERE id = 'key_b'",             // text for blob
      "UPDATE key_records SET created_at = 'soon' WHERE id = 'key_b'",           // text for integer
      "UPDATE key_records SET expires_at = 1.5 WHERE id = 'key_b'",              // real for integer
      "UPDATE key_records SET record_mac = 'mac' WHERE id = 'key_b'",            // text for optional blob
  };
  for (const char* sql : damage) {
    // Rebuilds key_b on each pass so that only one kind of damage is present at a time. On the
    // first pass there is nothing to delete.
    exec("DELETE FROM key_records WHERE id = 'key_b'");
    ASSERT_TRUE(insert_key_record(conn(), sparse_key("key_b", "vlt_1", "sha256:bb", 2)).has_value());
    exec(sql);
    const auto one = get_key_record(conn(), "vlt_1", "key_b");
    ASSERT_FALSE(one.has_value()) << sql;
    EXPECT_EQ(one.error().kind(), StorageError::Kind::Sqlite) << sql;
    // One bad row fails the whole listing, although key_a, created earlier, is intact. A caller
    // gets an error rather than a list that is silently short.
    const auto all = list_key_records(conn(), "vlt_1");
    ASSERT_FALSE(all.has_value()) << sql;
    EXPECT_EQ(all.error().kind(), StorageError::Kind::Sqlite) << sql;
    // The undamaged record still reads.
    EXPECT_TRUE(get_key_record(conn(), "vlt_1", "key_a").has_value()) << sql;
  }
  exec("UPDATE vault SET created_at = 'yesterday'");
  const auto vault = get_vault(conn());
  ASSERT_FALSE(vault.has_value());
  EXPECT_EQ(vault.error().kind(), StorageError::Kind::Sqlite);
}

TEST_F(RowsTest, RowFunctionsRunInsideATransaction) {
  add_vault("vlt_1");
  {
    auto tx = m_store->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(insert_audit_event(tx->connection(), event(1)).has_value());
    // Reads through the transaction's connection see its own uncommitted insert, so the next
    // number is already 2.
    EXPECT_EQ(ok(next_audit_seq(tx->connection())), 2);
  }  // dropped without commit
  // The inner block has ended and destroyed the transaction, which rolled the insert back, so the
  // table is empty and numbering is at 1 again.
  EXPECT_EQ(ok(next_audit_seq(conn())), 1);
}

}  // namespace
}  // namespace tarnwell::storage::rows
