// Malformed and hostile files handed to every command that reads or writes one: each ends
// in a clean report with its exit status, and the vault keeps every row it had, gaining only
// the audit events that the command records before it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

// One command line and its expected outcome. An empty `stdin_text` means that no passphrase is
// supplied, and an empty `events` that the audit log must not grow; several event types are
// separated by single spaces, in the order they are appended.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_text;
  int status;
  std::string report;  // stderr's first line for status 1, stdout for status 2
  std::string events;  // the event types the command appends before it fails
};

// All tests of the suite share one vault and one set of files, made once before the first test. A
// command that altered the payload, the bundle or a key file would therefore disturb the cases
// after it.
class BadInput : public VaultSuite<BadInput> {
 protected:
  static void SetUpTestSuite() {
    // Has to come first, since the lines below already use vault().
    VaultSuite::SetUpTestSuite();
    s_vault = vault().path();
    // This key signs and cannot be exported; the next one exists so that a private key package can
    // be made.
    s_key = vault().generate({.purpose = "file_signing", .export_policy = "non_exportable"}).id;
    s_exportable = vault().generate({.purpose = "message_signing", .export_policy = "encrypted_only"}).id;
    s_payload = path("payload.txt");
    write_file(s_payload, "the signed terms\n");
    // The sign command below gets no --out, and the tests look for its bundle under this name
    // beside the payload.
    s_bundle = path("payload.wellmark");
    const Result signed_payload =
        vault().run({"sign", "--key", s_key, "--context", "file", "--in", s_payload}, k_passphrase_line);
    ASSERT_EQ(signed_payload.status, 0) << signed_payload.err;
    s_public_pem = path("public.pem");
    ASSERT_EQ(vault().run({"keys", "export-public", "--key", s_key, "--pem", "--out", s_public_pem}).status, 0);
    s_package = path("package.json");
    ASSERT_EQ(vault().run({"keys", "export-private", "--key", s_exportable, "--out", s_package}, k_both_passphrases)
                  .status,
              0);
    fs::create_directory(path("a-directory"));
    // Both devices deliver bytes without end, so a command can finish with them only by enforcing
    // its size limit while reading.
    fs::create_symlink("/dev/zero", path("zero-link"));
    fs::create_symlink("/dev/urandom", path("urandom-link"));
    // A second name for the vault file, to show that the overwrite check looks at the file and not
    // just at the spelling of its path.
    fs::create_symlink(s_vault, path("vault-link"));
  }
  static std::string path(const std::string& name) { return vault().file(name); }

  // A file of `size` bytes that takes no disk space.
  static std::string sparse(const std::string& name, std::uintmax_t size) {
    const std::string p = path(name);
    write_file(p, "");
    // Growing an empty file leaves a hole that reads as zeros, on file systems that support sparse
    // files.
    fs::resize_file(p, size);
    return p;
  }
  // The first half of `file`'s contents, as a file of its own.
  static std::string truncated(const std::string& file) {
    const std::string contents = read_file(file);
    // A new name keeps the original whole for later cases. A second call for the same file just
    // writes the same half again.
    const std::string p = file + ".truncated";
    write_file(p, contents.substr(0, contents.size() / 2));
    return p;
  }

  // Every row the vault's keys and history depend on, the events up to `head` included; a
  // key's last-used time is left out, since a signature recorded before a failed write
  // sets it.
  static std::string rows(const std::string& head) {
    // Joins the tables into one string for comparison. Tables that can hold several rows need a
    // fixed order here, or equal contents could compare as different.
    return dump_rows(s_vault, "SELECT id, format_version, created_at, identity_key_id FROM vault") +
           dump_rows(s_vault,
                     "SELECT id, vault_id, label_ct, description_ct, key_type, algorithm, purpose, public_key, "
                     "private_key_ct, pkek_wrapped, created_at, activated_at, expires_at, rotated_at, revoked_at, "
                     "destroyed_at, status, origin, export_policy, usage_policy, supersedes_key_id, fingerprint, "
                     "version, record_mac FROM key_records ORDER BY id") +
           dump_rows(s_vault, "SELECT * FROM unlock_envelopes") +
           dump_rows(s_vault, "SELECT * FROM domain_keys ORDER BY domain, version") +
           dump_rows(s_vault, "SELECT * FROM revocation_records ORDER BY id") +
           dump_rows(s_vault, "SELECT * FROM audit_checkpoints ORDER BY upto_seq, id") +
           dump_rows(s_vault, "SELECT * FROM audit_events WHERE seq <= ?1 ORDER BY seq", {text(head)});
  }

  // Runs one case and compares the vault before and after. `head`, the last audit event before the
  // command, splits the log: rows up to it must be unchanged, and those after it must be exactly
  // the expected events. It has to be read before the command runs, or new events would count as
  // old ones.
  static void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string head = single_value(s_vault, "SELECT max(seq) FROM audit_events");
    const std::string before = rows(head);
    expect_outcome(vault().run(c.args, c.stdin_text), c.status, c.report);
    EXPECT_EQ(rows(head), before);
    // events_after ends each type with a space, so "vault_unlocked signed" is compared as
    // "vault_unlocked signed ". An extra, missing or reordered event fails the comparison.
    EXPECT_EQ(events_after(s_vault, head), c.events.empty() ? "" : c.events + " ");
  }

  // Static because the suite set-up fills them before any fixture object exists; this also lets
  // the lambdas in the tests use them without a capture.
  static inline std::string s_vault;
  static inline std::string s_key;
  static inline std::string s_exportable;
  static inline std::string s_payload;
  static inline std::string s_bundle;
  static inline std::string s_public_pem;
  static inline std::string s_package;
};


const std::string k_missing_file = "error [StorageFailure]: file I/O: No such file or directory";
const std::string k_directory = "error [StorageFailure]: file I/O: Is a directory";

// The message names the path as it was given, so a link appears under its own name and not as the
// device behind it. The limit is passed as text because it is printed without digit separators.
std::string too_large(const std::string& path, const std::string& limit) {
  return "error [PayloadTooLarge]: " + path + " exceeds the " + limit + " byte limit for this operation";
}

// Verification gets no passphrase here and is expected to leave no audit event. Each input has its
// own limit: 268435456 bytes for the payload, 1048576 for the bundle and 65536 for the public key.
TEST_F(BadInput, VerifyReportsHostilePayloadBundleAndKeyFiles) {
  auto verify = [](const std::string& in, const std::string& sig, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"verify", "--context", "file", "--in", in, "--sig", sig};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::string deep = path("deep.wellmark");
  // Exactly at the bundle limit, so the file passes the size check and its nesting reaches the
  // JSON parser. One byte more would be refused for its size, as big.wellmark is.
  write_file(deep, std::string(1'048'576, '['));
  const std::string not_spki =
      "error [CryptoFailure]: invalid format: not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)";
  // The whole array is built before the first command runs, so the files that sparse and truncated
  // create in it exist by then.
  const Case cases[] = {
      {"payload directory", verify(path("a-directory"), s_bundle), "", 1, k_directory, ""},
      {"payload endless", verify(path("zero-link"), s_bundle), "", 1, too_large(path("zero-link"), "268435456"), ""},
      {"bundle missing", verify(s_payload, path("absent")), "", 1, k_missing_file, ""},
      {"bundle directory", verify(s_payload, path("a-directory")), "", 1, k_directory, ""},
      {"bundle endless", verify(s_payload, path("zero-link")), "", 1, too_large(path("zero-link"), "1048576"), ""},
      {"bundle random", verify(s_payload, path("urandom-link")), "", 1, too_large(path("urandom-link"), "1048576"),
       ""},
      {"bundle oversized", verify(s_payload, sparse("big.wellmark", 1'048'577)), "", 1,
       too_large(path("big.wellmark"), "1048576"), ""},
      {"bundle empty", verify(s_payload, "/dev/null"), "", 1,
       "error [SignatureInvalid]: signature bundle is not valid JSON", ""},
      {"bundle truncated", verify(s_payload, truncated(s_bundle)), "", 1,
       "error [SignatureInvalid]: signature bundle is not valid JSON", ""},
      {"bundle nested a million deep", verify(s_payload, deep), "", 1,
       "error [SignatureInvalid]: signature bundle is not valid JSON", ""},
      {"bundle is the vault", verify(s_payload, s_vault), "", 1,
       "error [SignatureInvalid]: signature bundle is not valid JSON", ""},
      {"bundle is a key package", verify(s_payload, s_package), "", 1,
       "error [SignatureInvalid]: bundle missing signature_b64", ""},
      {"public key directory", verify(s_payload, s_bundle, {"--pub-file", path("a-directory")}), "", 1, k_directory,
       ""},
      {"public key random", verify(s_payload, s_bundle, {"--pub-file", path("urandom-link")}), "", 1,
       too_large(path("urandom-link"), "65536"), ""},
      {"public key truncated", verify(s_payload, s_bundle, {"--pub-file", truncated(s_public_pem)}), "", 1,
       "error [ImportInvalid]: PEM body is not valid base64", ""},
      {"public key is a bundle", verify(s_payload, s_bundle, {"--pub-file", s_bundle}), "", 1, not_spki, ""},
      {"public key is a key package", verify(s_payload, s_bundle, {"--pub-file", s_package}), "", 1, not_spki, ""},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Shows when a bad output path is noticed. The vault and its companion files are refused before
// anything is unlocked or recorded, while a directory or a full disk shows up only when the
// finished signature is written, after both events.
TEST_F(BadInput, SignReportsHostileInputsAndOutputs) {
  auto sign = [](const std::string& in, const std::string& out) {
    return std::vector<std::string>{"sign", "--key", s_key, "--context", "file", "--in", in, "--out", out};
  };
  // The expected text is this start, the path as given and the ending below, so the link case
  // expects the link's name and not the vault's.
  const std::string vault_refused = "error [OperationCancelled]: the signature bundle would overwrite the vault file ";
  const std::string then = " \u2014 choose another path with --out";
  const std::string& pass = k_passphrase_line;
  // The -wal and -shm files belong to SQLite's write-ahead logging, and overwriting either could
  // damage the database as surely as overwriting the main file. /dev/full is a Linux device on
  // which writes fail with "No space left on device".
  const Case cases[] = {
      {"payload directory", sign(path("a-directory"), path("x.wellmark")), pass, 1, k_directory, ""},
      {"payload endless", sign(path("zero-link"), path("x.wellmark")), pass, 1,
       too_large(path("zero-link"), "268435456"), ""},
      {"bundle into the vault", sign(s_payload, s_vault), pass, 1, vault_refused + s_vault + then, ""},
      {"bundle through a link to the vault", sign(s_payload, path("vault-link")), pass, 1,
       vault_refused + path("vault-link") + then, ""},
      {"bundle into the write-ahead log", sign(s_payload, s_vault + "-wal"), pass, 1,
       vault_refused + s_vault + "-wal" + then, ""},
      {"bundle into the shared-memory file", sign(s_payload, s_vault + "-shm"), pass, 1,
       vault_refused + s_vault + "-shm" + then, ""},
      // The signature exists and is recorded once the write is attempted.
      {"bundle into a directory", sign(s_payload, path("a-directory")), pass, 1, k_directory,
       "vault_unlocked signed"},
      {"bundle onto a full disk", sign(s_payload, "/dev/full"), pass, 1,
       "error [StorageFailure]: file I/O: No space left on device", "vault_unlocked signed"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// The events show the order of work: a file that cannot be read or is too large fails with the log
// untouched, while one with unusable contents is rejected only after the vault has been unlocked.
TEST_F(BadInput, ImportReportsHostileKeyFiles) {
  auto import = [](const std::string& file, bool package = false) {
    std::vector<std::string> args = {"keys", "import", "--file", file, "--label", "hostile", "--purpose",
                                     "message_signing"};
    // Without this flag the file is offered as a plain key, so only the two package cases set it.
    if (package) {
      args.emplace_back("--package");
    }
    return args;
  };
  const std::string deep = path("deep.key");
  // Just under the import limit of 65537 bytes, so the contents are examined and not refused for
  // size.
  write_file(deep, std::string(65'536, '['));
  const std::string costly = path("costly.json");
  std::string package = read_file(s_package);
  // Raises the memory cost in an otherwise genuine package from 131072 KiB, which is 128 MiB, to
  // 4294967295 KiB, just under 4 TiB. If the package ever stopped containing 131072, find would
  // return npos and replace would throw, so a changed default cost must be carried over here.
  write_file(costly, package.replace(package.find("131072"), 6, "4294967295"));
  const std::string unsupported =
      "error [ImportInvalid]: not a supported key format (PKCS#8 Ed25519/P-256, or a Tarnwell encrypted package; "
      "X25519 imports arrive via package only)";
  const std::string& pass = k_passphrase_line;
  const std::string& both = k_both_passphrases;
  // Both passphrases are supplied only where a package is imported; the other cases need just the
  // vault's.
  const Case cases[] = {
      {"missing", import(path("absent")), pass, 1, k_missing_file, ""},
      {"directory", import(path("a-directory")), pass, 1, k_directory, ""},
      {"endless", import(path("zero-link")), pass, 1, too_large(path("zero-link"), "65537"), ""},
      {"random", import(path("urandom-link")), pass, 1, too_large(path("urandom-link"), "65537"), ""},
      {"oversized", import(sparse("big.key", 65'538)), pass, 1, too_large(path("big.key"), "65537"), ""},
      {"the vault itself", import(s_vault), pass, 1, too_large(s_vault, "65537"), ""},
      {"empty", import("/dev/null"), pass, 1, unsupported, "vault_unlocked"},
      {"nested deep", import(deep), pass, 1, unsupported, "vault_unlocked"},
      {"a public key", import(s_public_pem), pass, 1,
       "error [ImportInvalid]: unsupported PEM label 'PUBLIC KEY' \u2014 only PKCS#8 'PRIVATE KEY' is accepted in "
       "this build",
       "vault_unlocked"},
      {"a public key cut short", import(truncated(s_public_pem)), pass, 1,
       "error [ImportInvalid]: The file is not a supported/valid key format.", "vault_unlocked"},
      {"a bundle", import(s_bundle), pass, 1, unsupported, "vault_unlocked"},
      {"a package cut short", import(truncated(s_package), true), both, 1, unsupported, "vault_unlocked"},
      {"a package asking for 4 TiB", import(costly, true), both, 1,
       "error [ImportInvalid]: argon2 memory cost above safe ceiling (256 MiB)", "vault_unlocked"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Exports record their event before writing, so a failed write still leaves it in the log, whereas
// a path that would overwrite a vault file is refused before any event. Public exports run without
// a passphrase and so show no vault_unlocked.
TEST_F(BadInput, ExportsReportOutputsThatCannotBeWritten) {
  const std::string refused = "error [OperationCancelled]: the exported key would overwrite the vault file ";
  const std::string then = " \u2014 choose another path with --out";
  auto export_public = [](const std::string& out) {
    return std::vector<std::string>{"keys", "export-public", "--key", s_key, "--out", out};
  };
  auto export_private = [](const std::string& out) {
    // Uses the exportable key, because the export policy of s_key rules this command out.
    return std::vector<std::string>{"keys", "export-private", "--key", s_exportable, "--out", out};
  };
  const std::string& both = k_both_passphrases;
  const Case cases[] = {
      {"public into a directory", export_public(path("a-directory")), "", 1, k_directory, "public_key_exported"},
      {"public onto a full disk", export_public("/dev/full"), "", 1,
       "error [StorageFailure]: file I/O: No space left on device", "public_key_exported"},
      {"public into a missing directory", export_public(path("absent/key.pem")), "", 1, k_missing_file,
       "public_key_exported"},
      {"public into the write-ahead log", export_public(s_vault + "-wal"), "", 1, refused + s_vault + "-wal" + then,
       ""},
      {"private into a directory", export_private(path("a-directory")), both, 1, k_directory,
       "vault_unlocked private_key_exported"},
      {"private into the shared-memory file", export_private(s_vault + "-shm"), both, 1,
       refused + s_vault + "-shm" + then, ""},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

constexpr uid_t k_nobody = 65534;

TEST(BadInputModes, UnreadableFilesAreFileIoFailures) {
  // The directory is opened to other users on the next line, because the commands may run as
  // nobody and must be able to reach the files in it.
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string payload = dir.path("payload.txt");
  write_file(payload, "readable\n");
  const std::string locked = dir.path("locked");
  // Written before its mode is cleared, since an ordinary user could not open it for writing
  // afterwards.
  write_file(locked, "{}");
  ::chmod(locked.c_str(), 0);
  // A vault that does not exist: the files must be refused before any vault is looked for.
  const std::string vault = dir.path("none.vault");
  // Each command gets the locked file in one place only. In the third, the file passed as --sig is
  // no bundle at all, yet the expected report is about the unreadable payload.
  const std::vector<std::vector<std::string>> commands = {
      {"sign", "--key", "key_1", "--context", "file", "--in", locked, "--out", dir.path("out")},
      {"verify", "--context", "file", "--in", payload, "--sig", locked},
      {"verify", "--context", "file", "--in", locked, "--sig", payload},
      {"keys", "import", "--file", locked, "--label", "x", "--purpose", "file_signing"},
  };
  // Root reads every file whatever its mode, so as root the commands run as nobody.
  std::optional<uid_t> user;
  if (::geteuid() == 0) {
    user = k_nobody;
    // A harmless command shows whether the switch of user works at all. Without it, a machine that
    // forbids the switch, or hides the program from nobody, would look like a failure of the
    // commands below.
    const Result probe = run({"--version"}, RunOptions{.user = user});
    if (probe.status == k_child_setup_failed) {
      GTEST_SKIP() << "cannot become nobody";
    }
    if (probe.status != 0) {
      GTEST_SKIP() << "nobody cannot run " TARNWELL_BIN;
    }
  }
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    std::vector<std::string> args = {"--vault", vault, "--passphrase-stdin"};
    args.insert(args.end(), command.begin(), command.end());
    // When the tests do not run as root, `user` is empty and the command keeps the current user.
    expect_outcome(run(args, RunOptions{.stdin_text = k_passphrase_line, .user = user}), 1,
                   "error [StorageFailure]: file I/O: Permission denied");
  }
}

// GoogleTest runs the tests of a suite in the order they are defined unless shuffling is on, so
// new tests of this suite belong above this one.
TEST_F(BadInput, TheVaultStillOpensAndItsHistoryVerifies) {
  // Runs last in the suite: whatever the cases above did, the vault survived it.
  EXPECT_EQ(vault().run({"unlock"}, k_passphrase_line).status, 0);
  // Needs no passphrase; its output is shown on failure to tell which check did not hold.
  const Result verified = vault().run({"audit", "verify"});
  EXPECT_EQ(verified.status, 0) << verified.out;
}

}  // namespace
}  // namespace tarnwell::e2e
