/*
 * Drives the real program for the tests. The command helpers pass through tarnwell(), which names
 * the vault and feeds standard input, and then record a test failure on a bad exit status without
 * stopping the test. A caller therefore still gets a Result or Key after a failure, and must not
 * take its content for granted.
 */
#include "test_vault.hpp"

#include "files.hpp"

namespace tarnwell::e2e {

Result tarnwell(const std::string& vault, std::vector<std::string> args, const std::string& stdin_text) {
  args.insert(args.begin(), {"--vault", vault, "--passphrase-stdin"});
  return run(args, RunOptions{.stdin_text = stdin_text});
}

Result init_vault(const std::string& path) {
  Result r = tarnwell(path, {"init"}, k_passphrase_line);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

Key generate(const std::string& vault, const KeyRequest& request) {
  std::vector<std::string> args = {"keys", "generate", "--label", request.label.empty() ? request.purpose : request.label,
                                   "--purpose", request.purpose};
  if (!request.algorithm.empty()) {
    args.insert(args.end(), {"--algorithm", request.algorithm});
  }
  if (!request.export_policy.empty()) {
    args.insert(args.end(), {"--export-policy", request.export_policy});
  }
  const Result r = tarnwell(vault, args, k_passphrase_line);
  EXPECT_EQ(r.status, 0) << r.err;
  return Key{.id = line_after(r.out, "generated: "), .fingerprint = line_after(r.out, "  fingerprint:  ")};
}

Result verify_unlocked_history(const std::string& vault) {
  const Result unlocked = tarnwell(vault, {"unlock"}, k_passphrase_line);
  EXPECT_EQ(unlocked.status, 0) << unlocked.err;
  // The test tool takes the bare vault path and reads the passphrase itself, so it bypasses
  // tarnwell() and its options.
  Result verified = run({vault}, RunOptions{.stdin_text = k_passphrase_line, .program = TARNWELL_UNLOCKED_AUDIT_BIN});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  return verified;
}

// Members initialise in declaration order: the directory must exist before its path is taken, and
// the path before init runs.
TestVault::TestVault(const std::string& name) : m_path(m_dir.path(name)), m_init(init_vault(m_path)) {}

Result TestVault::run(std::vector<std::string> args, const std::string& stdin_text) const {
  return tarnwell(m_path, std::move(args), stdin_text);
}

void expect_outcome(const Result& r, int status, const std::string& report) {
  EXPECT_EQ(r.status, status) << r.out << r.err;
  // Any other status, 0 included, is compared alone and `report` goes unused.
  if (status == 1) {
    EXPECT_EQ(first_line(r.err), report);
    EXPECT_EQ(r.out, "");
  } else if (status == 2) {
    EXPECT_EQ(r.out, report + "\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace tarnwell::e2e
