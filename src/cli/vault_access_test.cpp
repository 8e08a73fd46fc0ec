/*
 * Runs the bounded file reader and the store opener against real files in a scratch directory that
 * the fixture makes before a test and removes after it. The reader tests pin the limit as
 * inclusive and check the error code and text that come back on failure. The opener test takes one
 * Cli value through no path, a missing file, creation and a missing parent directory, so its steps
 * depend on their order.
 */
#include "vault_access.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarnwell::cli {
namespace {

namespace fs = std::filesystem;
using contracts::ErrorCode;

class VaultAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    // Tests within one process reuse the same name, so each relies on TearDown having removed what
    // the last one left.
    m_dir = fs::temp_directory_path() / ("tarnwell-cli-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(VaultAccessTest, BoundedReadAcceptsExactlyTheLimit) {
  const fs::path p = m_dir / "ten";
  std::ofstream(p, std::ios::binary) << "0123456789";
  const auto ok = read_bounded_file(p, 10);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::string(ok->begin(), ok->end()), "0123456789");

  const auto over = read_bounded_file(p, 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), ErrorCode::PayloadTooLarge);
  EXPECT_EQ(over.error().message(), p.string() + " exceeds the 9 byte limit for this operation");
}

TEST_F(VaultAccessTest, PayloadLimitBoundary) {
  constexpr std::uint64_t k_payload_limit = 268435456;
  const fs::path p = m_dir / "payload";
  { std::ofstream create(p); }
  fs::resize_file(p, k_payload_limit);  // sparse: cheap to make, read as zeros
  // The file takes almost no disk space, but the vector returned here holds all 268435456 bytes
  // (256 MiB) in memory.
  const auto exact = read_bounded_file(p, k_payload_limit);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), k_payload_limit);
  fs::resize_file(p, k_payload_limit + 1);
  const auto over = read_bounded_file(p, k_payload_limit);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().code(), ErrorCode::PayloadTooLarge);
}

TEST_F(VaultAccessTest, UnreadableFilesAreFileIoFailures) {
  const auto missing = read_bounded_file(m_dir / "absent", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrorCode::StorageFailure);
  EXPECT_EQ(missing.error().message(), "file I/O: No such file or directory");

  // Both expected messages end in the system's own wording, for ENOENT above and EISDIR here, so
  // they hold only where the C library uses that text.
  const auto directory = read_bounded_file(m_dir, 1U << 20);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "file I/O: Is a directory");
}

TEST_F(VaultAccessTest, OpenVaultStoreNeedsAPathAndAnExistingFile) {
  Cli cli{.vault = std::nullopt, .command = StatusArgs{}, .passphrase_stdin = false};
  const auto no_path = open_vault_store(cli, MustExist::Yes);
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error().message(), "no vault path: pass --vault <path> or set $TARNWELL_VAULT");

  cli.vault = m_dir / "missing.db";
  const auto missing = open_vault_store(cli, MustExist::Yes);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), ErrorCode::VaultUninitialised);
  EXPECT_EQ(missing.error().message(), "no vault at " + cli.vault->string() + " \u2014 run `tarnwell init` first");
  // The failed lookup must leave nothing on disk; the MustExist::No call below, on the same path,
  // does create the file.
  EXPECT_FALSE(fs::exists(*cli.vault));

  EXPECT_TRUE(open_vault_store(cli, MustExist::No).has_value());
  EXPECT_TRUE(fs::exists(*cli.vault));

  cli.vault = m_dir / "no-such-dir" / "v.db";
  const auto bad = open_vault_store(cli, MustExist::No);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), ErrorCode::StorageFailure);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the text is the store's own.
  EXPECT_EQ(bad.error().message().rfind("database error: ", 0), 0U);
}

}  // namespace
}  // namespace tarnwell::cli
