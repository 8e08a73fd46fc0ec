// A disk that fills up mid-command, stood in for by a file-size limit on the process
// (RLIMIT_FSIZE, with SIGXFSZ ignored, so writes past it fail as on a full disk): the
// command ends with a clean StorageFailure report and the vault stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <tuple>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_storage_failure = "error [StorageFailure]: ";
constexpr std::string_view k_storage_hint = "  \u2192 Check disk state and retry.\n";

TEST(FullDisk, CommandsFailCleanlyAndTheVaultStaysWhole) {
  const TestVault full("full.vault");
  const std::string& vault = full.path();

  // The write-ahead log grows with every transaction, so each limit lets a command get a
  // different distance: refused at open, or failing in one of its transactions.
  int failed_inside = 0;
  int n = 0;
  for (const rlim_t kib : {16U, 32U, 40U, 48U, 64U}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    Child child({"--vault", vault, "--passphrase-stdin", "keys", "generate", "--label", "x", "--purpose",
                 "message_signing"},
                full.file("child") + std::to_string(++n),
                SpawnOptions{.stdin_text = k_passphrase_line, .file_size_limit = kib * 1024});
    const Result r = child.wait();
    if (r.status != 0) {
      EXPECT_EQ(r.status, 1) << "signal " << child.signal();
      EXPECT_TRUE(r.err.starts_with(k_storage_failure) && r.err.ends_with(k_storage_hint)) << r.err;
      // "storage: …" is the core's wording: the vault was open and a transaction failed.
      failed_inside += r.err.starts_with(std::string(k_storage_failure) + "storage: ") ? 1 : 0;
      std::cout << "  " << kib << " KiB: " << r.err.substr(0, r.err.find('\n')) << "\n";
    }
    const Result verified = tarnwell(vault, {"audit", "verify"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(query_int(vault, "SELECT COUNT(*) FROM key_records k WHERE NOT EXISTS (SELECT 1 FROM audit_events e "
                               "WHERE e.event_type = 'key_generated' AND json_extract(e.details, '$.key_id') = k.id)"),
              0);
  }
  EXPECT_GT(failed_inside, 0) << "no limit was met inside a command's transactions";

  std::ignore = verify_unlocked_history(vault);

  // init that cannot write its schema removes the file it made, side files included.
  const std::string fresh = full.file("fresh.vault");
  Child init({"--vault", fresh, "--passphrase-stdin", "init"}, full.file("init"),
             SpawnOptions{.stdin_text = k_passphrase_line, .file_size_limit = 48 * 1024});
  const Result created = init.wait();
  EXPECT_EQ(created.status, 1);
  EXPECT_NE(created.err.find(k_storage_failure), std::string::npos) << created.err;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(fresh + suffix)) << suffix;
  }
}

// A revocation is three writes that mean something only together: the key's status, the
// signed revocation record and the key_revoked event. Wherever a full disk stops the
// command, the vault holds all three or none, and the command says which.
TEST(FullDisk, ARevocationIsWrittenWholeOrNotAtAll) {
  const TestVault pristine("revoke.vault");
  const std::string key = pristine.generate({.purpose = "message_signing"}).id;
  ASSERT_FALSE(key.empty());
  // Each step lets the write-ahead log grow by one page, less than one frame (a page and its
  // header), so every write of the command is in turn the one that fails, until none does.
  const auto page = static_cast<rlim_t>(query_int(pristine.path(), "PRAGMA page_size"));
  int stopped = 0;
  int stopped_after_unlock = 0;
  int stopped_while_locking = 0;
  bool succeeded = false;
  rlim_t limit = 0;
  while (!succeeded && limit < 64 * page) {
    limit += page;
    SCOPED_TRACE(std::to_string(limit) + " bytes");
    const std::string vault = pristine.file("case.vault");
    copy_vault(pristine.path(), vault);
    const std::string head = single_value(vault, "SELECT max(seq) FROM audit_events");
    Child child({"--vault", vault, "--passphrase-stdin", "keys", "revoke", "--key", key, "--reason", "superseded"},
                pristine.file("child"), SpawnOptions{.stdin_text = k_passphrase_line, .file_size_limit = limit});
    const Result r = child.wait();
    succeeded = r.status == 0;
    const std::string status = single_value(vault, "SELECT status FROM key_records WHERE id = ?1", {text(key)});
    const std::string records = single_value(vault, "SELECT count(*) FROM revocation_records WHERE key_id = ?1", {text(key)});
    const std::string events = events_after(vault, head);
    // A command stopped while locking the vault again has revoked the key and said so.
    if (r.out.starts_with("revoked " + key + " ")) {
      EXPECT_EQ(status, "revoked");
      EXPECT_EQ(records, "1");
      EXPECT_NE(events.find("key_revoked "), std::string::npos) << events;
      if (!succeeded) {
        EXPECT_TRUE(r.err.starts_with(k_storage_failure)) << r.err;
        ++stopped_while_locking;
      }
      continue;
    }
    EXPECT_EQ(r.status, 1) << "signal " << child.signal() << "\n" << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with(k_storage_failure)) << r.err;
    EXPECT_EQ(status, "active");
    EXPECT_EQ(records, "0");
    EXPECT_EQ(events.find("key_revoked"), std::string::npos) << events;
    ++stopped;
    stopped_after_unlock += events.starts_with("vault_unlocked ") ? 1 : 0;
  }
  std::cout << "  revoke: " << stopped << " limits stopped it before the revocation (" << stopped_after_unlock
            << " after unlocking), " << stopped_while_locking << " while locking; whole at " << limit << " bytes\n";
  EXPECT_TRUE(succeeded) << "no limit let the revocation through";
  EXPECT_GT(stopped_after_unlock, 0) << "no limit stopped the command after it had unlocked the vault";
}

}  // namespace
}  // namespace tarnwell::e2e
