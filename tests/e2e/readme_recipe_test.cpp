// The README's recipe for checking a signature with OpenSSL alone, taken from the README
// itself and run with bash on real bundles of both algorithms: it must accept them, and
// refuse a changed file or a bundle it cannot read.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "shell.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

constexpr std::string_view k_begin = "<!-- openssl-recipe -->\n";
constexpr std::string_view k_end = "<!-- /openssl-recipe -->\n";

// The shell text between the README's markers, without the code fence lines.
std::string recipe_from_readme() {
  const std::string readme = read_file(std::string(TARNWELL_SOURCE_DIR) + "/README.md");
  const std::size_t begin = readme.find(k_begin);
  const std::size_t end = readme.find(k_end);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    return "";
  }
  std::string recipe;
  std::size_t pos = begin + k_begin.size();
  while (pos < end) {
    const std::size_t eol = readme.find('\n', pos);
    const std::string line = readme.substr(pos, eol - pos);
    if (!line.starts_with("```")) {
      recipe += line + "\n";
    }
    pos = eol + 1;
  }
  return recipe;
}

class ReadmeRecipe : public VaultSuite<ReadmeRecipe> {
 protected:
  struct Signed {
    std::string algorithm;
    std::string dir;  // notes.txt, notes.wellmark and release.pub, the names the recipe uses
  };

  // One vault, one message key per algorithm, one signed file each.
  static void SetUpTestSuite() {
    VaultSuite::SetUpTestSuite();
    for (const std::string algorithm : {"ed25519", "ecdsa_p256"}) {
      const std::string id = vault().generate({.purpose = "message_signing", .label = algorithm, .algorithm = algorithm}).id;
      ASSERT_FALSE(id.empty());
      const std::string dir = vault().file(algorithm);
      ASSERT_EQ(run_bash("mkdir " + shell_quote(dir)).status, 0);
      write_file(dir + "/notes.txt", "tarnwell 0.1.0 ships on Friday.\n");
      const Result sign =
          vault().run({"sign", "--key", id, "--context", "message", "--in", dir + "/notes.txt"}, k_passphrase_line);
      ASSERT_EQ(sign.status, 0) << sign.err;
      for (const auto& [flag, name] : {std::pair{"", "release.pub"}, std::pair{"--pem", "release.pub.pem"}}) {
        std::vector<std::string> args{"--vault", vault().path(), "keys", "export-public", "--key", id, "--out",
                                      dir + "/" + name};
        if (*flag != '\0') {
          args.emplace_back(flag);
        }
        ASSERT_EQ(run(args).status, 0);
      }
      s_signed.push_back({algorithm, dir});
    }
  }
  static void TearDownTestSuite() {
    s_signed.clear();
    VaultSuite::TearDownTestSuite();
  }

  // A fresh copy of the signed files, to run the recipe in or to spoil.
  static std::string copy_of(const Signed& s, const std::string& name) {
    const std::string dir = vault().file(s.algorithm + "-" + name);
    EXPECT_EQ(run_bash("rm -rf " + shell_quote(dir) + " && cp -r " + shell_quote(s.dir) + " " + shell_quote(dir)).status,
              0);
    return dir;
  }

  static inline std::vector<Signed> s_signed;
};

TEST_F(ReadmeRecipe, VerifiesBundlesOfBothAlgorithms) {
  const std::string recipe = recipe_from_readme();
  ASSERT_NE(recipe.find("openssl"), std::string::npos) << "no recipe between the README's markers";
  if (!have_program("openssl")) {
    GTEST_SKIP() << "the openssl command is not installed; the README's recipe did not run";
  }
  ASSERT_EQ(s_signed.size(), 2U);
  for (const Signed& s : s_signed) {
    const Result r = run_bash("set -euo pipefail\n" + recipe, copy_of(s, "intact"));
    EXPECT_EQ(r.status, 0) << s.algorithm << ": " << r.out << r.err;
    EXPECT_EQ(r.out, s.algorithm == "ed25519" ? "Signature Verified Successfully\n" : "Verified OK\n") << r.err;
  }
}

TEST_F(ReadmeRecipe, RefusesAChangedFileAndAnUnreadableBundle) {
  if (!have_program("openssl")) {
    GTEST_SKIP() << "the openssl command is not installed; the README's recipe did not run";
  }
  const std::string recipe = recipe_from_readme();
  // A verifier who expects another context than the one signed under must be refused too.
  std::string other_context = recipe;
  const std::size_t at = other_context.find(" context=message\n");
  ASSERT_NE(at, std::string::npos) << "the recipe no longer starts by naming the expected context";
  other_context.replace(at, 17, " context=file\n");
  const std::vector<std::tuple<std::string, std::string, std::string>> spoilers{
      {"one byte of the file changed", "sed -i 's/Friday/Monday/' notes.txt", recipe},
      {"a line added to the file", "echo >> notes.txt", recipe},
      {"an unknown algorithm", R"(sed -i 's/"algorithm": "[a-z0-9_]*"/"algorithm": "rsa"/' notes.wellmark)", recipe},
      {"another context expected", "true", other_context},
  };
  for (const Signed& s : s_signed) {
    for (const auto& [what, spoil, text] : spoilers) {
      const std::string dir = copy_of(s, "spoilt");
      ASSERT_EQ(run_bash(spoil, dir).status, 0) << what;
      const Result r = run_bash("set -euo pipefail\n" + text, dir);
      EXPECT_NE(r.status, 0) << s.algorithm << ", " << what << ": " << r.out;
    }
  }
}

// The PEM form of an exported key is what OpenSSL itself reads as a public key.
TEST_F(ReadmeRecipe, ExportedPemKeysLoadInOpenssl) {
  if (!have_program("openssl")) {
    GTEST_SKIP() << "the openssl command is not installed; the exported keys were not loaded";
  }
  for (const Signed& s : s_signed) {
    const Result r = run_bash("openssl pkey -pubin -in release.pub.pem -noout -text", s.dir);
    EXPECT_EQ(r.status, 0) << s.algorithm << ": " << r.err;
    EXPECT_NE(r.out.find(s.algorithm == "ed25519" ? "ED25519 Public-Key" : "NIST CURVE: P-256"), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace tarnwell::e2e
