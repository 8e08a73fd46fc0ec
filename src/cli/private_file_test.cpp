/*
 * Exercises write_private_file on the real file system: the resulting mode under two umasks, a
 * symbolic link at the target, and failures in the write and in the rename. Every test works in a
 * directory named after the process id, made before it and removed after it. The tests read files
 * back and count leftover directory entries, so a temporary that outlived its write is noticed.
 */
#include "private_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnwell::cli {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("tarnwell-private-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
  // Every entry of the directory but `keep`: a temporary file left behind shows here.
  [[nodiscard]] std::size_t strays(const fs::path& keep) const {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      n += entry.path() == keep ? 0U : 1U;
    }
    return n;
  }

  fs::path m_dir;
};

TEST_F(PrivateFile, IsTheOwnersAloneWhateverTheUmask) {
  const fs::path path = m_dir / "key.package";
  // A zero umask strips nothing, so 0600 has to come from the file's own mode. The second pass
  // also replaces the file that the first one left.
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    // The umask belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    const mode_t old = ::umask(mask);
    const auto written = write_private_file(path, "sealed package\n");
    ::umask(old);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777U, 0600U);
    EXPECT_EQ(contents(path), "sealed package\n");
    EXPECT_EQ(strays(path), 0U);
  }
}

TEST_F(PrivateFile, ReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path elsewhere = m_dir / "elsewhere";
  put(elsewhere, "not yours\n");
  const fs::path path = m_dir / "key.package";
  fs::create_symlink(elsewhere, path);
  ASSERT_TRUE(write_private_file(path, "sealed package\n").has_value());
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(contents(path), "sealed package\n");
  EXPECT_EQ(contents(elsewhere), "not yours\n");
}

TEST_F(PrivateFile, AFailedWriteLeavesTheOldFileAndNoTrace) {
  const fs::path path = m_dir / "key.package";
  put(path, "the only copy\n");
  // A full disk, stood in for by a file-size limit in a child process: the write fails
  // part way through.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, writing past 8 bytes returns an error instead of killing the child.
    // The limit stays in the child, so the parent can go on writing.
    const rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto written = write_private_file(path, std::string(4096, 'x'));
    ::_exit(written.has_value() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 3 is the child's exit status for a refused write; 0 would mean that 4096 bytes got past the
  // limit.
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(contents(path), "the only copy\n");
  EXPECT_EQ(strays(path), 0U);

  // A directory in the way: the rename fails and the directory is untouched.
  const fs::path dir = m_dir / "a-directory";
  fs::create_directory(dir);
  const auto refused = write_private_file(dir, "sealed package\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("file I/O: ")) << refused.error().message();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(strays(path), 1U);  // only the directory
}

}  // namespace
}  // namespace tarnwell::cli
