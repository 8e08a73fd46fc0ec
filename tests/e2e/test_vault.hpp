// Vaults for the end-to-end tests, made through the real `init` with one known passphrase.
// Each init and unlock costs a full Argon2id derivation, so suites share a vault where they
// can (VaultSuite) and copy it where a test must change it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run.hpp"
#include "temp_dir.hpp"

namespace tarnwell::e2e {

inline const std::string k_passphrase = "velvet crayon harbour ostrich 1987";
inline const std::string k_export_passphrase = "amber walrus tangent lighthouse 42";
// The lines --passphrase-stdin reads: the vault's passphrase, then an export passphrase.
inline const std::string k_passphrase_line = k_passphrase + "\n";
inline const std::string k_both_passphrases = k_passphrase_line + k_export_passphrase + "\n";

// Runs tarnwell on `vault` with --passphrase-stdin and `stdin_text` on standard input.
[[nodiscard]] Result tarnwell(const std::string& vault, std::vector<std::string> args,
                              const std::string& stdin_text = "");

// Creates a vault at `path` with k_passphrase; adds a test failure when init fails.
Result init_vault(const std::string& path);

// A key as `keys generate` reported it.
struct Key {
  std::string id;
  std::string fingerprint;
};

struct KeyRequest {
  std::string purpose;
  std::string label;          // the purpose when empty
  std::string algorithm;      // the purpose's default when empty
  std::string export_policy;  // the default when empty
};

// Generates a key in `vault`; adds a test failure when the command fails.
Key generate(const std::string& vault, const KeyRequest& request);

// Unlocks `vault`, then verifies its history unlocked (high-water marks included) with the
// test tool, since `audit verify` checks only the locked form. Adds a test failure when
// either fails; returns what the tool said.
Result verify_unlocked_history(const std::string& vault);

// A vault in a directory of its own, both removed with the object.
class TestVault final {
 public:
  // Initialises a vault named `name`; adds a test failure when init fails.
  explicit TestVault(const std::string& name = "test.vault");

  [[nodiscard]] const std::string& path() const { return m_path; }
  // `name` in the vault's directory.
  [[nodiscard]] std::string file(const std::string& name) const { return m_dir.path(name); }
  [[nodiscard]] std::string dir() const { return m_dir.path(); }
  [[nodiscard]] const Result& init() const { return m_init; }
  // tarnwell(path(), args, stdin_text).
  [[nodiscard]] Result run(std::vector<std::string> args, const std::string& stdin_text = "") const;
  Key generate(const KeyRequest& request) const { return e2e::generate(m_path, request); }

 private:
  TempDir m_dir;
  std::string m_path;
  Result m_init;
};

// A test suite whose tests share one vault, made before the first test and removed after
// the last. `Suite` is the deriving class, so that each suite has a vault of its own.
template <class Suite>
class VaultSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_vault = std::make_unique<TestVault>(); }
  static void TearDownTestSuite() { s_vault.reset(); }
  [[nodiscard]] static const TestVault& vault() { return *s_vault; }

 private:
  static inline std::unique_ptr<TestVault> s_vault;
};

// Checks that `r` ended with `status` and said `report` the way the program reports: for
// status 1 the first line of standard error, nothing on standard output; for status 2 the
// one line on standard output, nothing on standard error.
void expect_outcome(const Result& r, int status, const std::string& report);

}  // namespace tarnwell::e2e
