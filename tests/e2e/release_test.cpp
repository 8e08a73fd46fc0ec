// A release signed in one invocation: several files under one unlock, several pairs
// verified in one call, SHA-256 checksum lists signed once and checked with every file they
// name (interchangeable with GNU sha256sum), and the JSON views scripts read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "openssl_check.hpp"
#include "shell.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The tests share one vault and one signing key, so those that write files use directories with
// different names, and audit events are counted from a mark taken inside the test instead of from
// the start of the log.
class ReleaseSigning : public VaultSuite<ReleaseSigning> {
 protected:
  static void SetUpTestSuite() {
    // The base setup has to run first, because the next line already uses the vault.
    VaultSuite::SetUpTestSuite();
    s_key = vault().generate({.purpose = "file_signing", .label = "release"});
  }

  // A fresh directory of the vault's, holding `files` (name → contents).
  static std::string release(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string dir = vault().file(name);
    fs::create_directories(dir);
    for (const auto& [file, contents] : files) {
      // A name such as "docs/c" needs its directory made before the file can be written.
      fs::create_directories(fs::path(dir + "/" + file).parent_path());
      write_file(dir + "/" + file, contents);
    }
    return dir;
  }
  // Puts the fixed arguments in front of the test's own and supplies the passphrase on standard
  // input, so a call needs only its inputs and outputs.
  static Result sign(std::vector<std::string> args) {
    args.insert(args.begin(), {"sign", "--key", s_key.id, "--context", "file"});
    return vault().run(args, k_passphrase_line);
  }
  // No passphrase is given here: verification has to work without unlocking the vault.
  static Result verify(std::vector<std::string> args) {
    args.insert(args.begin(), {"verify", "--context", "file"});
    return vault().run(args);
  }
  // The highest event number so far, kept as text so that it can be handed to count_after as a
  // mark.
  static std::string head() { return single_value(vault().path(), "SELECT MAX(seq) FROM audit_events"); }
  // The comparison is strict, so the event that was newest when the mark was taken is not counted.
  static std::int64_t count_after(const std::string& seq, const std::string& type) {
    return query_int(vault().path(), "SELECT COUNT(*) FROM audit_events WHERE seq > ?1 AND event_type = ?2",
                     {text(seq), text(type)});
  }

  static inline Key s_key;
};

TEST_F(ReleaseSigning, SignsEveryInputUnderOneUnlockAndOpensslAcceptsEachBundle) {
  // The three names cover a plain extension, a double one and none at all in a subdirectory, which
  // the bundle names below depend on.
  const std::string dir = release("batch", {{"a.txt", "alpha\n"}, {"b.tar.gz", "bravo bytes"}, {"docs/c", "charlie"}});
  const std::string before = head();
  const Result r = sign({"--in", dir + "/a.txt", "--in", dir + "/b.tar.gz", "--in", dir + "/docs/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the last extension is replaced: b.tar.gz gives b.tar.wellmark, and docs/c, having none,
  // gives docs/c.wellmark. The sizes are those of the contents above, so "alpha" with its newline
  // counts 6 bytes. The key is named once, after all the files.
  EXPECT_EQ(r.out, dir + "/a.txt: signed 6 bytes under context 'file' \u2192 " + dir + "/a.wellmark\n" +
                       dir + "/b.tar.gz: signed 11 bytes under context 'file' \u2192 " + dir + "/b.tar.wellmark\n" +
                       dir + "/docs/c: signed 7 bytes under context 'file' \u2192 " + dir + "/docs/c.wellmark\n" +
                       "key: " + s_key.id + " (" + s_key.fingerprint + ")\n");
  // Three signatures with a single unlock show that the vault is not opened again for each file.
  EXPECT_EQ(count_after(before, "vault_unlocked"), 1);
  EXPECT_EQ(count_after(before, "signed"), 3);
  // The mask leaves the one bit that lets other users read the bundle, so the rest of the mode
  // does not affect the result.
  EXPECT_EQ(fs::status(dir + "/a.wellmark").permissions() & fs::perms::others_read, fs::perms::others_read);

  const Result v = verify({"--in", dir + "/a.txt", "--sig", dir + "/a.wellmark", "--in", dir + "/b.tar.gz", "--sig",
                           dir + "/b.tar.wellmark", "--in", dir + "/docs/c", "--sig", dir + "/docs/c.wellmark"});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  // The skip comes after the program's own checks, so those have run even where openssl is absent.
  if (!have_openssl()) {
    GTEST_SKIP() << "the openssl command is not installed; the independent signature check did not run";
  }
  // The public key is read straight from the database, so this check does not lean on the
  // program's own export.
  const std::string der =
      query_bytes(vault().path(), "SELECT public_key FROM key_records WHERE id = ?1", {text(s_key.id)});
  const std::pair<std::string, std::string> signed_files[] = {
      {"a.txt", "a.wellmark"}, {"b.tar.gz", "b.tar.wellmark"}, {"docs/c", "docs/c.wellmark"}};
  for (const auto& [input, bundle] : signed_files) {
    EXPECT_TRUE(openssl_accepts(der, true, "file", read_file(dir + "/" + input), read_file(dir + "/" + bundle),
                                dir + "/ossl"))
        << input;
  }
}

// Every refusal comes before the passphrase is read (standard input is empty) and leaves
// nothing behind: no bundle, no event.
TEST_F(ReleaseSigning, RefusesABadBatchBeforeThePassphrase) {
  // The names are picked to collide: one.txt and one.pdf would both write one.wellmark, and the
  // bundle of two would land on two.wellmark, which is itself an input in one case.
  const std::string dir = release("refused", {{"one.txt", "1"}, {"one.pdf", "2"}, {"two", "3"}, {"two.wellmark", "4"}});
  fs::create_directories(dir + "/folder");
  const auto in = [&](const std::vector<std::string>& names) {
    std::vector<std::string> args;
    for (const std::string& name : names) {
      args.insert(args.end(), {"--in", dir + "/" + name});
    }
    return args;
  };
  std::vector<std::string> with_out = in({"one.txt", "two"});
  with_out.insert(with_out.end(), {"--out", dir + "/x.wellmark"});
  // Status 1 goes with inputs that cannot be signed as given, and status 2 with a wrong use of the
  // options. Each case also holds the valid one.txt, so a refusal has to come from looking at the
  // whole batch before signing begins.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string report;
  } cases[] = {
      {in({"one.txt", "missing.txt"}), 1,
       "error [StorageFailure]: " + dir + "/missing.txt: file I/O: No such file or directory"},
      {in({"one.txt", "folder"}), 1, "error [StorageFailure]: " + dir + "/folder: file I/O: not a regular file"},
      {in({"one.txt", "one.pdf"}), 1,
       "error [OperationCancelled]: two inputs would have their signature bundles written to " + dir +
           "/one.wellmark \u2014 sign one of them on its own with --out"},
      {in({"two", "one.txt", "two.wellmark"}), 1,
       "error [OperationCancelled]: the signature bundle would overwrite the input file " + dir +
           "/two.wellmark \u2014 choose another path with --out"},
      {with_out, 2, "--out takes a single --in: the bundles of several inputs go beside them"},
  };
  const std::string before = head();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sign", "--key", s_key.id, "--context", "file"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The sign helper is not used, because it would supply the passphrase, and a refusal that came
    // too late would then go unnoticed.
    const Result r = vault().run(args);
    EXPECT_EQ(r.status, c.status) << c.report;
    EXPECT_EQ(first_line(r.err), c.report);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // One comparison after the loop covers all five cases: an event of whatever type, a recorded
  // denial included, would have moved the head.
  EXPECT_EQ(head(), before);
  // This is where the bundle of one.txt would go by default, so a batch that signed it before
  // finding the bad input would show up here.
  EXPECT_FALSE(fs::exists(dir + "/one.wellmark"));
}

// A file over the key's usage cap (16 MiB for file signing) stops the batch: what was signed
// before it keeps its bundle and its event, the refusal is on record, nothing after it is
// signed, and the report names the file and the count.
TEST_F(ReleaseSigning, AFileOverTheUsageCapStopsTheBatchWithEverythingAccountedFor) {
  const std::string dir = release("capped", {{"small.txt", "small"}, {"after.txt", "after"}});
  // The size is 16777217 bytes, one more than the cap, so the test sits right at the limit.
  write_file(dir + "/huge.img", std::string(16 * 1024 * 1024 + 1, 'x'));
  const std::string before = head();
  // The oversized file is in the middle so that the test can tell what was done before the stop
  // from what was left undone after it.
  const Result r = sign({"--in", dir + "/small.txt", "--in", dir + "/huge.img", "--in", dir + "/after.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, dir + "/small.txt: signed 5 bytes under context 'file' \u2192 " + dir + "/small.wellmark\n" +
                       "key: " + s_key.id + " (" + s_key.fingerprint + ")\n");
  EXPECT_TRUE(first_line(r.err).starts_with("error [PayloadTooLarge]: " + dir + "/huge.img: ")) << r.err;
  // The count covers files signed before the stop, out of all those given: small.txt is the 1 and
  // the three inputs are the 3.
  EXPECT_NE(first_line(r.err).find("the batch stopped there, 1 of 3 files signed"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir + "/small.wellmark"));
  EXPECT_FALSE(fs::exists(dir + "/huge.wellmark"));
  EXPECT_FALSE(fs::exists(dir + "/after.wellmark"));
  // One signature and one denial account for the first two files; after.txt was not reached and
  // adds neither.
  EXPECT_EQ(count_after(before, "signed"), 1);
  EXPECT_EQ(count_after(before, "sign_denied"), 1);
  // The bundle written before the stop must be complete and usable, not merely present.
  EXPECT_EQ(verify({"--in", dir + "/small.txt", "--sig", dir + "/small.wellmark"}).status, 0);
  // No stray temporary file of a bundle is left in the directory.
  for (const auto& entry : fs::directory_iterator(dir)) {
    // A leading dot is what marks a temporary file here; the test's own files have none.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST_F(ReleaseSigning, VerifiesEveryPairAndSaysWhichFailed) {
  const std::string dir = release("pairs", {{"one", "first"}, {"two", "second"}, {"three", "third"}});
  ASSERT_EQ(sign({"--in", dir + "/one", "--in", dir + "/two", "--in", dir + "/three"}).status, 0);
  // The file changes after signing while its bundle stays, so this pair alone must fail, with
  // valid pairs on both sides of it.
  write_file(dir + "/two", "second, changed");
  const std::vector<std::string> pairs = {"--in", dir + "/one", "--sig", dir + "/one.wellmark",
                                          "--in", dir + "/two", "--sig", dir + "/two.wellmark",
                                          "--in", dir + "/three", "--sig", dir + "/three.wellmark"};
  const Result changed = verify(pairs);
  // Status 2 means that the pairs were checked and at least one signature did not hold.
  EXPECT_EQ(changed.status, 2);
  EXPECT_EQ(changed.out, dir + "/one: VERIFY OK (context 'file')\n" + dir +
                             "/two: VERIFY FAIL: signature is not valid for this payload/context\n" + dir +
                             "/three: VERIFY OK (context 'file')\n");

  // A pair that cannot be checked at all is reported on its own line, and the rest still are.
  std::vector<std::string> with_missing = pairs;
  // Index 1 is the path after the first --in. Putting the missing file first shows that the later
  // pairs are still checked.
  with_missing[1] = dir + "/gone";
  const Result missing = verify(with_missing);
  // The second file is still the changed one, so this run has both a failed signature and an
  // unreadable input, and status 1 wins over 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find(dir + "/gone: error [StorageFailure]: file I/O: No such file or directory\n"),
            std::string::npos)
      << missing.out;
  EXPECT_NE(missing.out.find(dir + "/three: VERIFY OK"), std::string::npos) << missing.out;

  std::vector<std::string> json = pairs;
  json.push_back("--json");
  const Result as_json = verify(json);
  EXPECT_EQ(as_json.status, 2);
  const Json doc = Json::parse(as_json.out);
  // The result is an array with one element for each pair, in command-line order, so index 1 is
  // the changed file.
  ASSERT_EQ(doc.size(), 3U);
  EXPECT_EQ(doc[0]["ok"], true);
  EXPECT_EQ(doc[1]["ok"], false);
  EXPECT_EQ(doc[1]["result"], "VERIFY FAIL");
  EXPECT_EQ(doc[2]["path"], dir + "/three");

  const Result unpaired = verify({"--in", dir + "/one", "--in", dir + "/two", "--sig", dir + "/one.wellmark"});
  // A usage error shares status 2 with a failed signature, so the message is needed to tell them
  // apart.
  EXPECT_EQ(unpaired.status, 2);
  EXPECT_EQ(first_line(unpaired.err), "--in and --sig pair in order: 2 --in but 1 --sig");
}

TEST_F(ReleaseSigning, AManifestIsSignedOnceAndSha256sumAcceptsIt) {
  // One file lies in a subdirectory, so the list has to name it by its path relative to the list,
  // bin/tool.
  const std::string dir = release("manifest", {{"tool-1.0.tar.gz", "tarball"}, {"bin/tool", "binary"}});
  const std::string before = head();
  const Result r = sign({"--manifest", dir + "/SHA256SUMS", "--in", dir + "/tool-1.0.tar.gz", "--in", dir + "/bin/tool"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(first_line(r.out), "manifest: " + dir + "/SHA256SUMS (2 files, SHA-256)");
  // Two files are covered, yet only the list itself is signed, which leaves a single event.
  EXPECT_EQ(count_after(before, "signed"), 1);
  EXPECT_EQ(count_after(before, "vault_unlocked"), 1);
  EXPECT_TRUE(fs::exists(dir + "/SHA256SUMS.wellmark"));
  if (have_program("sha256sum")) {
    // The names in the list are relative, so sha256sum has to run in the list's directory to find
    // the files.
    const Result check = run_bash("sha256sum -c SHA256SUMS", dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "tool-1.0.tar.gz: OK\nbin/tool: OK\n");
  }
  const Result v = verify({"--manifest", dir + "/SHA256SUMS", "--sig", dir + "/SHA256SUMS.wellmark"});
  EXPECT_EQ(v.status, 0) << v.err;
  // The line for the signature comes first, then one for each listed file in list order, under the
  // name the list gives it.
  EXPECT_EQ(v.out, dir + "/SHA256SUMS: VERIFY OK (context 'file')\ntool-1.0.tar.gz: OK\nbin/tool: OK\n");

  // This list would sit in bin/ while the file is one level up, so no name below the list's
  // directory can reach it. The command is refused as a usage error.
  const Result outside = sign({"--manifest", dir + "/bin/SUMS", "--in", dir + "/tool-1.0.tar.gz"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_TRUE(first_line(outside.err).starts_with("--in " + dir + "/tool-1.0.tar.gz lies outside the directory"))
      << outside.err;
}

// Lists written by sha256sum, in both its forms, are checked file by file after their
// signature: a changed file FAILED, a missing one FAILED open or read, exit 2.
TEST_F(ReleaseSigning, VerifiesListsThatSha256sumWroteFileByFile) {
  if (!have_program("sha256sum")) {
    GTEST_SKIP() << "sha256sum is not installed";
  }
  // The name with a space checks that a file name is read to the end of its line and not cut at a
  // blank.
  const std::string dir = release("gnu", {{"a", "A"}, {"b c", "B"}, {"d", "D"}});
  // GNU holds the default form, digest then name; BIN marks the name with an asterisk for binary
  // mode; TAG puts the algorithm and the name before the digest.
  ASSERT_EQ(run_bash("sha256sum a 'b c' d > GNU && sha256sum -b a > BIN && sha256sum --tag a 'b c' d > TAG", dir).status,
            0);
  // The lists are signed as ordinary inputs, without --manifest, and must still be accepted as
  // manifests when verified.
  for (const std::string list : {"GNU", "BIN", "TAG"}) {
    ASSERT_EQ(sign({"--in", dir + "/" + list}).status, 0) << list;
  }
  const auto check = [&](const std::string& list) {
    return verify({"--manifest", dir + "/" + list, "--sig", dir + "/" + list + ".wellmark"});
  };
  const Result gnu = check("GNU");
  EXPECT_EQ(gnu.status, 0) << gnu.out << gnu.err;
  EXPECT_EQ(gnu.out, dir + "/GNU: VERIFY OK (context 'file')\na: OK\nb c: OK\nd: OK\n");
  EXPECT_EQ(check("BIN").status, 0);
  EXPECT_EQ(check("TAG").out, dir + "/TAG: VERIFY OK (context 'file')\na: OK\nb c: OK\nd: OK\n");

  // The files change but the signed list does not, so its signature must still hold while the
  // results of single files differ.
  write_file(dir + "/a", "A, changed");
  fs::remove(dir + "/d");
  const Result broken = check("TAG");
  EXPECT_EQ(broken.status, 2);
  // A failed file does not end the run: "b c" is still checked after a, and d is reported although
  // it cannot be opened.
  EXPECT_EQ(broken.out, dir + "/TAG: VERIFY OK (context 'file')\na: FAILED\nb c: OK\nd: FAILED open or read\n");
  // The warnings go to standard error, which keeps standard output to one line per result.
  // Unreadable files and mismatches are counted apart, one of each here.
  EXPECT_EQ(broken.err, "WARNING: 1 listed file could not be read\nWARNING: 1 computed checksum did NOT match\n");

  const Result as_json = verify({"--manifest", dir + "/TAG", "--sig", dir + "/TAG.wellmark", "--json"});
  EXPECT_EQ(as_json.status, 2);
  const Json doc = Json::parse(as_json.out);
  // The four elements are the signature and the three files, so a is at index 1 and d at index 3.
  ASSERT_EQ(doc.size(), 4U);
  EXPECT_EQ(doc[0]["result"], "VERIFY OK");
  EXPECT_EQ(doc[1]["result"], "FAILED");
  EXPECT_EQ(doc[3]["result"], "FAILED open or read");
}

// A list edited after it was signed lists no file as OK; a signed list with a line in
// neither form fails with its line number.
TEST_F(ReleaseSigning, AnEditedOrMalformedListVouchesForNothing) {
  const std::string dir = release("edited", {{"a", "A"}, {"b", "B"}});
  ASSERT_EQ(sign({"--manifest", dir + "/SUMS", "--in", dir + "/a", "--in", dir + "/b"}).status, 0);
  write_file(dir + "/b", "B, replaced");
  // A SHA-256 digest is 32 bytes, or 64 hex digits, so the first 64 characters are the digest of a
  // and its line stays correct. Only the digest for b is swapped for one made of 32 equal bytes.
  write_file(dir + "/SUMS", read_file(dir + "/SUMS").substr(0, 64) + "  a\n" +
                                hex(std::string(32, '\x11')) + "  b\n");
  const Result edited = verify({"--manifest", dir + "/SUMS", "--sig", dir + "/SUMS.wellmark"});
  EXPECT_EQ(edited.status, 2);
  // The output ends with the failed signature: even a, whose line is still right, gets no OK from
  // a list that is not authentic.
  EXPECT_EQ(edited.out, dir + "/SUMS: VERIFY FAIL: signature is not valid for this payload/context\n");

  // The list is signed with the bad line already in it, so the signature holds and the failure can
  // only come from reading the list.
  write_file(dir + "/BAD", hex(std::string(32, '\x22')) + "  a\nnot a checksum line\n");
  ASSERT_EQ(sign({"--in", dir + "/BAD"}).status, 0);
  const Result malformed = verify({"--manifest", dir + "/BAD", "--sig", dir + "/BAD.wellmark"});
  EXPECT_EQ(malformed.status, 2);
  // The whole list is rejected for its second line, and the well-formed first line gets no result
  // of its own.
  EXPECT_EQ(malformed.out, dir + "/BAD: VERIFY OK (context 'file')\n" + dir +
                               "/BAD: FAILED: line 2: improperly formatted SHA256 checksum line\n");
}

TEST_F(ReleaseSigning, StatusHealthAndAuditVerifySpeakJson) {
  const Result status = vault().run({"status", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  const Json s = Json::parse(status.out);
  EXPECT_TRUE(s["vault_id"].get<std::string>().starts_with("vlt_")) << s;
  EXPECT_EQ(s["state"], "Locked");
  // No test of this suite retires a key, so the total and the active count must agree.
  EXPECT_EQ(s["keys_total"], s["key_counts"]["active"]);
  // The head is read after the command has ended, so this also requires that status adds no event
  // beyond the one it reports.
  EXPECT_EQ(s["audit_head"]["seq"].get<std::int64_t>(), std::stoll(head()));

  const Result health = vault().run({"health", "--json"});
  ASSERT_EQ(health.status, 0) << health.err;
  const Json h = Json::parse(health.out);
  ASSERT_TRUE(h.is_array());
  // The findings may be none at all; the loop checks the shape of those there are.
  for (const Json& finding : h) {
    EXPECT_TRUE(finding.contains("code") && finding.contains("message") && finding.contains("key_id")) << finding;
  }

  // The mark is taken before the command. The number of events equals the highest seq only when
  // the numbering starts at 1 and has no gaps.
  const std::string newest = head();
  const Result audit = vault().run({"audit", "verify", "--json"});
  ASSERT_EQ(audit.status, 0) << audit.err;
  const Json a = Json::parse(audit.out);
  EXPECT_EQ(a["chain_ok"], true);
  EXPECT_EQ(a["high_water_checked"], false);
  EXPECT_EQ(a["events"].get<std::int64_t>(), std::stoll(newest));
}

TEST(ReleaseSigningJson, ABrokenHistoryIsChainOkFalseWithItsMessage) {
  // This test damages the history, so it has a vault of its own; in the shared one the damage
  // would reach the other tests.
  const TestVault vault;
  execute(vault.path(), "DELETE FROM audit_events WHERE seq = 2", {});
  const Result r = vault.run({"audit", "verify", "--json"});
  EXPECT_EQ(r.status, 2);
  // A broken chain is still reported as a JSON document on standard output, so a script can parse
  // the result whatever the exit status is.
  const Json doc = Json::parse(r.out);
  EXPECT_EQ(doc["chain_ok"], false);
  EXPECT_FALSE(doc["message"].get<std::string>().empty());
}

}  // namespace
}  // namespace tarnwell::e2e
