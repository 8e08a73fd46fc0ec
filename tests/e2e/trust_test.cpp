// What a user may rely on beyond the seals: the vault's own signing contexts stay its own,
// files holding secrets are the owner's alone, text read from files never drives the
// terminal, and a read-only copy can still be audited.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// The permission bits of `path`.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777U;
}

// Sets the process umask for one scope; children inherit it.
class Umask final {
 public:
  explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// One vault for the suite, with a signing key whose private half may be exported.
class Trust : public VaultSuite<Trust> {
 protected:
  static void SetUpTestSuite() {
    VaultSuite::SetUpTestSuite();
    s_vault = vault().path();
    s_identity = single_value(s_vault, "SELECT identity_key_id FROM vault");
    s_key = vault()
                .generate({.purpose = "message_signing", .label = "exportable", .export_policy = "encrypted_only"})
                .id;
    ASSERT_FALSE(s_key.empty());
    s_payload = vault().file("payload.txt");
    write_file(s_payload, "pay the bearer\n");
  }

  // A copy of the suite's vault for a test that edits it.
  static std::string copy(const std::string& name) {
    const std::string path = vault().file(name);
    copy_vault(s_vault, path);
    return path;
  }

  static inline std::string s_vault;
  static inline std::string s_identity;
  static inline std::string s_key;
  static inline std::string s_payload;
};

TEST_F(Trust, TheVaultsOwnContextsAreRefusedBeforeThePassphrase) {
  for (const std::string context : {"audit_checkpoint", "revocation"}) {
    SCOPED_TRACE(context);
    const std::string events = single_value(s_vault, "SELECT count(*) FROM audit_events");
    const std::string out = vault().file("reserved.wellmark");
    // No passphrase line: a refusal after the passphrase would read an empty one and fail
    // differently.
    const Result r = tarnwell(s_vault, {"sign", "--key", s_identity, "--context", context, "--in", s_payload, "--out",
                                        out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), "error [ContextNotPermitted]: signing context '" + context +
                                     "' is reserved for the vault's own statements (audit checkpoints and "
                                     "revocations)");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(single_value(s_vault, "SELECT count(*) FROM audit_events"), events);
  }
}

TEST_F(Trust, FilesHoldingSecretsAreTheOwnersAlone) {
  const Umask umask(022);
  const std::string modes = vault().file("modes.vault");
  init_vault(modes);
  EXPECT_EQ(mode_of(modes), 0600U);
  {
    // A reader held open keeps the side files that a command's writes leave behind.
    const OpenReader reader(modes);
    EXPECT_EQ(tarnwell(modes, {"audit", "verify"}).status, 0);
    for (const std::string side : {"-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(modes + side)) << side;
      EXPECT_EQ(mode_of(modes + side), 0600U) << side;
    }
  }

  const std::string package = vault().file("key.package");
  write_file(package, "an older package the export replaces\n");
  const Result exported =
      tarnwell(s_vault, {"keys", "export-private", "--key", s_key, "--out", package}, k_both_passphrases);
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(mode_of(package), 0600U);
  EXPECT_TRUE(read_file(package).starts_with("{")) << read_file(package);
  // Nothing is left behind in the directory but the package itself.
  for (const auto& entry : fs::directory_iterator(vault().dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".key.package")) << entry.path();
  }

  // Public outputs keep the ordinary permissions.
  const std::string bundle = vault().file("public.wellmark");
  ASSERT_EQ(tarnwell(s_vault, {"sign", "--key", s_key, "--context", "message", "--in", s_payload, "--out", bundle},
                     k_passphrase_line)
                .status,
            0);
  EXPECT_EQ(mode_of(bundle), 0644U);
  const std::string public_key = vault().file("public.pem");
  ASSERT_EQ(tarnwell(s_vault, {"keys", "export-public", "--key", s_key, "--pem", "--out", public_key}).status, 0);
  EXPECT_EQ(mode_of(public_key), 0644U);
}

TEST_F(Trust, TextFromTheFileNeverReachesTheTerminalRaw) {
  const std::string escapes = copy("escapes.vault");
  // A window title and a screen wipe in an event's details and type, and in a key id.
  edit_vault(escapes, "UPDATE audit_events SET details = '{\"x\":\"' || char(27) || ']0;owned' || char(7) || char(27) ||"
                    " '[2J\"}', event_type = 'signed' || char(27) || '[2J' WHERE seq = (SELECT max(seq) FROM "
                    "audit_events)");
  edit_vault(escapes, "UPDATE key_records SET id = id || char(27) || '[2J' WHERE id = '" + s_key + "'");
  const std::string escaped_details = "{\"x\":\"\\x1b]0;owned\\x07\\x1b[2J\"}";
  const std::string escaped_type = "signed\\x1b[2J";

  const Result listed = tarnwell(escapes, {"audit", "list", "--tail", "1"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(escaped_type + "  " + escaped_details), std::string::npos) << listed.out;
  const Result status = tarnwell(escapes, {"status"});
  EXPECT_NE(status.out.find("audit head: seq "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("(" + escaped_type + ")"), std::string::npos) << status.out;
  const Result keys = tarnwell(escapes, {"keys", "list", "--locked"});
  EXPECT_NE(keys.out.find(s_key + "\\x1b[2J"), std::string::npos) << keys.out;
  // JSON keeps its own escaping, which leaves no control byte either.
  const Result json = tarnwell(escapes, {"audit", "list", "--tail", "1", "--json"});
  EXPECT_NE(json.out.find("\"signed\\u001b[2J\""), std::string::npos) << json.out;

  // Labels come from the user, and a bundle's claims from whoever wrote the bundle.
  const std::string labelled = copy("label.vault");
  const Result generated = tarnwell(labelled,
                                    {"keys", "generate", "--label", "evil\x1b[2J", "--purpose", "message_signing"},
                                    k_passphrase_line);
  ASSERT_EQ(generated.status, 0) << generated.err;
  const Result unlocked_list = tarnwell(labelled, {"keys", "list"}, k_passphrase_line);
  EXPECT_NE(unlocked_list.out.find("evil\\x1b[2J"), std::string::npos) << unlocked_list.out;
  const std::string bundle = vault().file("claims.wellmark");
  write_file(bundle, "{\"v\":1,\"algorithm\":\"ed25519\",\"context\":\"message\\u001b[2J\",\"key_id\":\"" + s_key +
                         "\",\"fingerprint\":\"x\",\"signature_b64\":\"" + std::string(86, 'A') +
                         "==\",\"created_at\":1}");
  const Result verified = tarnwell(s_vault, {"verify", "--context", "message", "--in", s_payload, "--sig", bundle});
  EXPECT_EQ(verified.status, 2) << verified.err;
  EXPECT_NE(verified.out.find("'message\\x1b[2J'"), std::string::npos) << verified.out;

  for (const Result* r : {&listed, &status, &keys, &json, &unlocked_list, &verified}) {
    EXPECT_EQ((r->out + r->err).find_first_of("\x1b\x07"), std::string::npos) << r->out << r->err;
  }
}

// Runs tarnwell with `args` where the directory `dir` cannot be written, even by root:
// inside a mount namespace of its own with `dir` bound read-only over itself. Empty when
// this machine allows no such namespace.
std::optional<Result> run_on_read_only_dir(const std::string& dir, const std::vector<std::string>& args) {
  const RunOptions unshare{.program = "/usr/bin/unshare"};
  if (run({"-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && ! touch \"$0/probe\"", dir}, unshare).status != 0) {
    return std::nullopt;
  }
  std::vector<std::string> wrapped = {"-m", "sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"", dir,
                                      TARNWELL_BIN};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return run(wrapped, unshare);
}

TEST_F(Trust, AnAuditorsReadOnlyCopyCanBeAudited) {
  const std::string dir = vault().file("auditor");
  fs::create_directory(dir);
  const std::string auditors = dir + "/copy.vault";
  copy_vault(s_vault, auditors);
  const std::string events = dump_rows(auditors, "SELECT seq FROM audit_events");

  const auto whole = run_on_read_only_dir(dir, {"--vault", auditors, "audit", "verify"});
  if (!whole.has_value()) {
    GTEST_SKIP() << "this machine cannot bind a read-only mount in a namespace of its own";
  }
  EXPECT_EQ(whole->status, 0) << whole->err;
  EXPECT_TRUE(whole->out.starts_with("audit chain OK: ")) << whole->out;
  EXPECT_EQ(whole->err,
            "note: the vault file is read-only \u2014 this verification was not recorded in its audit history\n");
  EXPECT_EQ(dump_rows(auditors, "SELECT seq FROM audit_events"), events);

  // A broken copy gets its verdict too.
  edit_vault(auditors, "UPDATE audit_events SET ts = ts + 1 WHERE seq = 2");
  const auto broken = run_on_read_only_dir(dir, {"--vault", auditors, "audit", "verify"});
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->status, 2) << broken->err;
  EXPECT_EQ(broken->out,
            "AUDIT VERIFY FAIL: audit chain broken at seq 2: stored hash does not match recomputed hash\n");
}

}  // namespace
}  // namespace tarnwell::e2e
