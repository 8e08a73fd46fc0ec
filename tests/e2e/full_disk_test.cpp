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

}  // namespace
}  // namespace tarnwell::e2e
