/*
 * Exercises NewVaultFile against real files in a scratch directory, playing both the failed
 * creation and another program that takes over the path. What is left on disk shows which files
 * remove_created treats as its own.
 */
#include "new_vault_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarnwell::cli {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class NewVaultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart; clearing first drops leftovers from an earlier
    // process with the same id.
    m_dir = fs::temp_directory_path() / ("tarnwell-new-vault-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_F(NewVaultFileTest, RemovesWhatItMadeAndNothingElse) {
  const fs::path path = m_dir / "v.db";
  // Written before claim, which records it as already present; the "-wal" file comes after claim
  // and so counts as made by the creation.
  std::ofstream(path.string() + "-shm") << "was here before";
  {
    const auto file = NewVaultFile::claim(path);
    ASSERT_TRUE(file.has_value());
    std::ofstream(path.string() + "-wal") << "made by the failed creation";
    file->remove_created();
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  EXPECT_EQ(file_bytes(path.string() + "-shm"), "was here before");
}

TEST_F(NewVaultFileTest, LeavesEverythingOnceThePathNamesAnotherFile) {
  const fs::path path = m_dir / "v.db";
  const auto file = NewVaultFile::claim(path);
  ASSERT_TRUE(file.has_value());
  std::ofstream(m_dir / "theirs") << "another program's file";
  // The rename puts a different inode at the path while the descriptor still holds the claimed
  // one, so the identity comparison fails.
  fs::rename(m_dir / "theirs", path);
  std::ofstream(path.string() + "-wal") << "their log";
  file->remove_created();
  EXPECT_EQ(file_bytes(path), "another program's file");
  EXPECT_EQ(file_bytes(path.string() + "-wal"), "their log");

  const auto opened = file->open_store();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "database error: the new vault file was replaced before it was opened");
  EXPECT_EQ(file_bytes(path), "another program's file");
}

}  // namespace
}  // namespace tarnwell::cli
