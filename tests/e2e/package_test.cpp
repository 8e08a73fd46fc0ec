// The Debian package, built by CPack from the build tree as `make package` does: it holds
// the binary, the manual page and both completions, declares the package of every shared
// library the binary needs, and the binary unpacked from it works on its own. lintian
// finds nothing wrong with it, and its copyright file names every library linked in.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_tree.hpp"
#include "shell.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

// The archives from outside the build tree that the linker took members from, as GNU ld's
// map lists them, each as a path relative to / (the way debian/copyright names them).
std::set<std::string> system_archives_linked_in(const std::string& link_map) {
  std::set<std::string> archives;
  std::istringstream lines(link_map);
  std::string line;
  while (std::getline(lines, line) && !line.starts_with("Archive member included")) {
  }
  // The section lists "archive(member)" at the start of a line, the reason indented
  // below it, and ends where the map's next heading starts.
  while (std::getline(lines, line) && (line.empty() || !std::isupper(static_cast<unsigned char>(line[0])))) {
    const std::size_t member = line.find(".a(");
    if (line.starts_with("/") && member != std::string::npos) {
      archives.insert(std::filesystem::path(line.substr(0, member + 2)).lexically_normal().string().substr(1));
    }
  }
  return archives;
}

// The Files patterns of each Files paragraph of a machine-readable copyright file, in order.
std::vector<std::vector<std::string>> files_paragraphs(const std::string& copyright) {
  std::vector<std::vector<std::string>> paragraphs;
  std::istringstream lines(copyright);
  bool in_files = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Files:")) {
      paragraphs.push_back(words_of(line.substr(6)));
      in_files = true;
    } else if (in_files && line.starts_with(" ")) {
      for (std::string& pattern : words_of(line)) {
        paragraphs.back().push_back(std::move(pattern));
      }
    } else {
      in_files = false;
    }
  }
  return paragraphs;
}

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
// The ordinary build loads none (it is linked statically); a sanitized one loads the C
// library and the sanitizers' runtimes.
TEST_F(DebianPackage, DependsOnThePackageOfEverySharedLibrary) {
  const Result depends = run_bash("dpkg-deb -f " + shell_quote(*s_deb) + " Depends");
  ASSERT_EQ(depends.status, 0) << depends.err;
  const std::string binary = shell_quote(root("/usr/bin/tarnwell"));
  const Result needed = run_bash("set -o pipefail; objdump -p " + binary + " | awk '$1 == \"NEEDED\" {print $2}'");
  ASSERT_EQ(needed.status, 0) << needed.err;
  if (words_of(needed.out).empty()) {
    // Nothing to depend on only when there is no interpreter to load anything either.
    const Result headers = run_bash("objdump -p " + binary);
    ASSERT_EQ(headers.status, 0) << headers.err;
    EXPECT_EQ(headers.out.find("INTERP"), std::string::npos) << headers.out;
    return;
  }
  const Result owners = run_bash(
      "set -o pipefail; arch=$(dpkg --print-architecture); objdump -p " + binary +
      " | awk '$1 == \"NEEDED\" {print $2}' | while read -r lib; do"
      "  dpkg -S \"*/$lib\" | grep \":$arch: \" | head -n 1 | cut -d: -f1; done");
  ASSERT_EQ(owners.status, 0) << owners.err;
  const std::vector<std::string> packages = words_of(owners.out);
  ASSERT_FALSE(packages.empty());
  // With the field's separators made spaces, every name it lists stands between spaces,
  // whether a version follows it ("libc6 (>= 2.34),"), a comma ("libasan8,") or nothing.
  std::string names = " " + depends.out + " ";
  for (char& c : names) {
    if (c == ',' || c == '|' || c == '\n') {
      c = ' ';
    }
  }
  for (const std::string& package : packages) {
    EXPECT_NE(names.find(" " + package + " "), std::string::npos)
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

// Errors and warnings fail the package; lintian's informational notes do not.
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
  ASSERT_TRUE(have_program("lintian")) << "lintian is not installed; scripts/bootstrap installs it";
  const Result lint = run_bash("lintian --fail-on error,warning " + shell_quote(*s_deb));
  std::vector<std::string> findings;
  std::istringstream lines(lint.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("E: ") || line.starts_with("W: ")) {
      findings.push_back(line);
    }
  }
  EXPECT_TRUE(findings.empty()) << lint.out;
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

// Every library archive that went into the binary is named in the packaged copyright file
// by a paragraph of its own: under the tree-wide "Files: *" it would pass for tarnwell's
// own code and licence. In DEP-5, the last paragraph whose pattern matches a file decides,
// and "*" matches across slashes as fnmatch does without FNM_PATHNAME.
TEST_F(DebianPackage, CopyrightNamesEveryLibraryLinkedStatically) {
  const std::set<std::string> archives = system_archives_linked_in(read_file(TARNWELL_LINK_MAP));
  // The C++ runtime is always linked in (-static-libstdc++): an empty set means the map
  // was not read right.
  ASSERT_FALSE(archives.empty()) << "no archive members found in " << TARNWELL_LINK_MAP;
  const std::vector<std::vector<std::string>> paragraphs =
      files_paragraphs(read_file(root("/usr/share/doc/tarnwell/copyright")));
  ASSERT_FALSE(paragraphs.empty());
  for (const std::string& archive : archives) {
    const std::vector<std::string>* deciding = nullptr;
    for (const std::vector<std::string>& patterns : paragraphs) {
      for (const std::string& pattern : patterns) {
        if (::fnmatch(pattern.c_str(), archive.c_str(), 0) == 0) {
          deciding = &patterns;
        }
      }
    }
    EXPECT_TRUE(deciding != nullptr && *deciding != std::vector<std::string>{"*"})
        << archive << " is linked into the binary but has no Files paragraph of its own in debian/copyright";
  }
}

}  // namespace
}  // namespace tarnwell::e2e
