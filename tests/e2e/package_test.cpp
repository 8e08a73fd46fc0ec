// The Debian package, built by CPack from the build tree as `make package` does: it holds
// the binary, the manual page and both completions, declares the package of every shared
// library the binary needs, and the binary unpacked from it works on its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "help_tree.hpp"
#include "shell.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"}) {
      if (!have_program(tool)) {
        s_missing = new std::string(tool);
        return;
      }
    }
    s_dir = new TempDir();
    const Result built = run_bash("cpack -G DEB -B " + shell_quote(s_dir->path("out")) + " --config " +
                                  shell_quote(std::string(TARNWELL_BUILD_DIR) + "/CPackConfig.cmake") +
                                  " > cpack.log 2>&1 || { cat cpack.log; exit 1; }; ls out/*.deb",
                                  s_dir->path());
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    s_deb = new std::string(s_dir->path() + "/" + words_of(built.out).front());
    ASSERT_EQ(run_bash("dpkg-deb -x " + shell_quote(*s_deb) + " root", s_dir->path()).status, 0);
  }
  static void TearDownTestSuite() {
    delete s_deb;
    delete s_dir;
    delete s_missing;
  }
  void SetUp() override {
    if (s_missing != nullptr) {
      GTEST_SKIP() << *s_missing << " is not installed; the Debian package was not built";
    }
    ASSERT_NE(s_deb, nullptr);
  }

  static std::string root(const std::string& path) { return s_dir->path("root") + path; }

  static inline TempDir* s_dir = nullptr;
  static inline std::string* s_deb = nullptr;
  static inline std::string* s_missing = nullptr;
};

TEST_F(DebianPackage, HoldsTheBinaryManualPageCompletionsAndReadme) {
  const Result listed = run_bash("dpkg-deb -c " + shell_quote(*s_deb));
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const std::string path : {"./usr/bin/tarnwell", "./usr/share/man/man1/tarnwell.1.gz",
                                 "./usr/share/bash-completion/completions/tarnwell",
                                 "./usr/share/zsh/vendor-completions/_tarnwell", "./usr/share/doc/tarnwell/README.md"}) {
    EXPECT_NE(listed.out.find(" " + path + "\n"), std::string::npos) << path << " is not in\n" << listed.out;
  }
  // The packaged page is the page of the source tree, and the binary is stripped.
  EXPECT_EQ(run_bash("zcat " + shell_quote(root("/usr/share/man/man1/tarnwell.1.gz")) + " | cmp - " +
                     shell_quote(std::string(TARNWELL_SOURCE_DIR) + "/doc/tarnwell.1"))
                .status,
            0);
  const Result sections = run_bash("objdump -h " + shell_quote(root("/usr/bin/tarnwell")));
  ASSERT_EQ(sections.status, 0) << sections.err;
  EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos);
}

// Every shared library the binary loads comes from a package that the .deb depends on.
TEST_F(DebianPackage, DependsOnThePackageOfEverySharedLibrary) {
  const Result depends = run_bash("dpkg-deb -f " + shell_quote(*s_deb) + " Depends");
  ASSERT_EQ(depends.status, 0) << depends.err;
  const Result owners = run_bash(
      "set -o pipefail; arch=$(dpkg --print-architecture); objdump -p " + shell_quote(root("/usr/bin/tarnwell")) +
      " | awk '$1 == \"NEEDED\" {print $2}' | while read -r lib; do"
      "  dpkg -S \"*/$lib\" | grep \":$arch: \" | head -n 1 | cut -d: -f1; done");
  ASSERT_EQ(owners.status, 0) << owners.err;
  const std::vector<std::string> packages = words_of(owners.out);
  ASSERT_FALSE(packages.empty());
  for (const std::string& package : packages) {
    EXPECT_NE((" " + depends.out).find(" " + package + " "), std::string::npos)
        << package << " is not among the dependencies: " << depends.out;
  }
}

TEST_F(DebianPackage, UnpackedBinaryRunsOnItsOwn) {
  const std::string bin = root("/usr/bin/tarnwell");
  const std::string vault = s_dir->path("package.vault");
  const std::string env = "TARNWELL_VAULT=" + shell_quote(vault) + " ";
  const std::string pass = "printf '%s\\n' " + shell_quote(k_passphrase) + " | ";
  const Result version = run_bash(shell_quote(bin) + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnwell 0.1.0\n");
  ASSERT_EQ(run_bash(pass + env + shell_quote(bin) + " --passphrase-stdin init").status, 0);
  const Result key = run_bash(pass + env + shell_quote(bin) +
                              " --passphrase-stdin keys generate --label packaged --purpose file_signing");
  ASSERT_EQ(key.status, 0) << key.err;
  const std::string id = line_after(key.out, "generated: ");
  write_file(s_dir->path("payload.bin"), "signed by the packaged binary\n");
  const Result sign = run_bash(pass + env + shell_quote(bin) + " --passphrase-stdin sign --key " + id +
                               " --context file --in payload.bin", s_dir->path());
  ASSERT_EQ(sign.status, 0) << sign.err;
  const Result verify = run_bash(env + shell_quote(bin) + " verify --key " + id +
                                 " --context file --in payload.bin --sig payload.wellmark", s_dir->path());
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "VERIFY OK (context 'file')\n");
}

}  // namespace
}  // namespace tarnwell::e2e
