// sign and verify from the real binary, the bundle file between them, and an independent
// check of the signatures with the openssl command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "openssl_check.hpp"
#include "support.hpp"

namespace tarnwell::e2e {
namespace {

namespace fs = std::filesystem;

std::string public_pem(std::string_view der, std::string_view line_end) { return pem("PUBLIC KEY", der, line_end); }

// One vault and two file_signing keys, one per algorithm, serve the whole suite. The tests also
// write into the same directory, so apart from the shared contract files they keep to names of
// their own, and a test that changes a key's row must set it back.
class SignVerifyCommands : public VaultSuite<SignVerifyCommands> {
 protected:
  static void SetUpTestSuite() {
    // The base goes first because the lines below already use vault(). This function hides the
    // base's, so without the call it would not run.
    VaultSuite::SetUpTestSuite();
    s_vault = vault().path();
    s_ed25519 = generate("ed25519");
    s_ecdsa = generate("ecdsa_p256");
  }

  static Key generate(const std::string& algorithm) {
    return vault().generate({.purpose = "file_signing", .label = algorithm, .algorithm = algorithm});
  }
  static std::string path(const std::string& name) { return vault().file(name); }
  // Feeds the passphrase line on standard input, which verify() does not. Without --out in `extra`
  // the bundle lands beside the input with the extension replaced: contract.txt gives
  // contract.wellmark.
  static Result sign(const Key& key, const std::string& input, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"sign", "--key", key.id, "--context", "file", "--in", input};
    args.insert(args.end(), extra.begin(), extra.end());
    return vault().run(args, k_passphrase_line);
  }
  // `on` is evaluated at each call, so it takes the path that SetUpTestSuite stored in s_vault.
  // Tests pass a path where nothing exists to show that a check comes before the vault is opened.
  static Result verify(const std::string& input, const std::string& bundle, std::vector<std::string> extra = {},
                       const std::string& on = s_vault) {
    std::vector<std::string> args = {"verify", "--context", "file", "--in", input, "--sig", bundle};
    args.insert(args.end(), extra.begin(), extra.end());
    return tarnwell(on, args);
  }
  // The key's SubjectPublicKeyInfo as stored in the vault file.
  static std::string public_key_der(const Key& key) {
    return query_bytes(s_vault, "SELECT public_key FROM key_records WHERE id = ?1", {text(key.id)});
  }
  // A payload and its bundle made once and shared by the verify tests.
  static const std::string& signed_payload() {
    // Signs on the first call only; later calls return the stored path. The lambda returns a
    // value, so it cannot use ASSERT_EQ, and a failed signing is reported while the caller goes
    // on.
    static const std::string input = [] {
      const std::string p = path("contract.txt");
      write_file(p, "terms and conditions\n");
      const Result r = sign(s_ed25519, p);
      EXPECT_EQ(r.status, 0) << r.err;
      return p;
    }();
    return input;
  }
  // Only names the file. signed_payload() must have run before, or the bundle does not exist yet.
  static std::string signed_bundle() { return path("contract.wellmark"); }

  static inline std::string s_vault;
  static inline Key s_ed25519;
  static inline Key s_ecdsa;
};

TEST_F(SignVerifyCommands, SignWritesTheBundleBesideTheInputAndSaysSo) {
  fs::create_directories(path("out"));
  const std::string input = path("out/report.pdf");
  // The size in the expected message comes from here: 8 for %PDF-1.7, 12 for twenty-seven, 5 for
  // bytes and 2 spaces make 27.
  write_file(input, "%PDF-1.7 twenty-seven bytes");
  const Result r = sign(s_ecdsa, input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "signed 27 bytes under context 'file'\n"
                   "key: " + s_ecdsa.id + " (" + s_ecdsa.fingerprint + ")\n"
                   "signature bundle: " + path("out/report.wellmark") + "\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
  // The extension is replaced, not added to.
  EXPECT_FALSE(fs::exists(path("out/report.pdf.wellmark")));
  const std::string bundle = read_file(path("out/report.wellmark"));
  // regex_match must cover the whole file, so this fixes the member order, the indentation and the
  // absence of a final newline. A 64-byte signature is 21 groups of three bytes and one byte over:
  // 84 characters, then 2 more and the padding, hence {86}==.
  EXPECT_TRUE(std::regex_match(bundle, std::regex("\\{\n"
                                                  "  \"v\": 1,\n"
                                                  "  \"algorithm\": \"ecdsa_p256\",\n"
                                                  "  \"context\": \"file\",\n"
                                                  "  \"key_id\": \"" + s_ecdsa.id + "\",\n"
                                                  "  \"fingerprint\": \"" + s_ecdsa.fingerprint + "\",\n"
                                                  "  \"signature_b64\": \"[A-Za-z0-9+/]{86}==\",\n"
                                                  "  \"created_at\": [1-9][0-9]{9}\n"
                                                  "\\}")))
      << bundle;
  EXPECT_EQ(verify(input, path("out/report.wellmark")).out, "VERIFY OK (context 'file')\n");
}

// The vault path leads to nothing, so opening the vault first would give a vault error instead of
// the one expected here.
TEST_F(SignVerifyCommands, SignRefusesToWriteTheBundleOverItsInputBeforeTheVaultIsOpened) {
  const std::string missing_vault = path("nowhere.vault");
  write_file(path("notes.wellmark"), "my notes");
  write_file(path("doc.txt"), "a document");
  fs::create_symlink(path("doc.txt"), path("doc-link.wellmark"));
  // Each case reaches the input by another route: a default bundle name equal to the input, which
  // already ends in .wellmark; the same path in --out; the same file spelt with /./; and a symlink
  // to it. `named` is the output path as spelt, not as resolved, because the message quotes it
  // that way.
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--in", path("notes.wellmark")}, path("notes.wellmark")},
      {{"--in", path("doc.txt"), "--out", path("doc.txt")}, path("doc.txt")},
      {{"--in", path("doc.txt"), "--out", vault().dir() + "/./doc.txt"}, vault().dir() + "/./doc.txt"},
      {{"--in", path("doc.txt"), "--out", path("doc-link.wellmark")}, path("doc-link.wellmark")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sign", "--key", s_ed25519.id, "--context", "file"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = tarnwell(missing_vault, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error [OperationCancelled]: the signature bundle would overwrite the input file " + c.named +
                         " \u2014 choose another path with --out\n  \u2192 No changes were made.\n");
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_EQ(read_file(path("notes.wellmark")), "my notes");
  EXPECT_EQ(read_file(path("doc.txt")), "a document");
  EXPECT_FALSE(fs::exists(missing_vault));
}

// The key and the payload are good, so it is the write that fails. Empty standard output shows
// that the success lines are not printed ahead of a stored bundle.
TEST_F(SignVerifyCommands, SignPrintsNothingWhenTheBundleCannotBeWritten) {
  const std::string input = path("unwritable.txt");
  write_file(input, "x");
  const Result r = sign(s_ed25519, input, {"--out", path("no-such-dir/x.wellmark")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_line(r.err), "error [StorageFailure]: file I/O: No such file or directory");
  EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(SignVerifyCommands, VerifyTakesTheKeyFromEverySource) {
  const std::string input = signed_payload();
  const std::string bundle = signed_bundle();
  const std::string der = public_key_der(s_ed25519);
  // A SubjectPublicKeyInfo for Ed25519 is a 12-byte header and the 32-byte key.
  ASSERT_EQ(der.size(), 44U);
  write_file(path("pub-lf.pem"), public_pem(der, "\n"));
  write_file(path("pub-crlf.pem"), public_pem(der, "\r\n"));
  write_file(path("pub.b64"), base64(der));
  write_file(path("pub-lf.b64"), base64(der) + "\n");
  write_file(path("pub-crlf.b64"), base64(der) + "\r\n");
  write_file(path("pub.der"), der);

  const std::string ok = "VERIFY OK (context 'file')\n";
  // The warning goes with --pub-file, not with a lookup of the key: the files hold the public key
  // of s_ed25519, which is in this vault, and the warning is still expected.
  const std::string external = "warning: key is not held in this vault \u2014 trust must be established elsewhere\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--key", s_ed25519.id}, ""},
      {{"--key", s_ed25519.fingerprint}, ""},
      {{}, ""},  // the bundle's key_id
      {{"--key", s_ed25519.id, "--pub-file", path("no-such.pem")}, ""},  // --key wins, the file is never read
      {{"--pub-file", path("pub-lf.pem")}, external},
      {{"--pub-file", path("pub-crlf.pem")}, external},
      {{"--pub-file", path("pub.b64")}, external},
      {{"--pub-file", path("pub-lf.b64")}, external},
      {{"--pub-file", path("pub-crlf.b64")}, external},
      {{"--pub-file", path("pub.der")}, external},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "bundle key_id" : c.args.back());
    const Result r = verify(input, bundle, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ok);
    EXPECT_EQ(r.err, c.err);
  }

  // A key of the vault in a status that casts doubt still verifies, with the doubt said.
  execute(s_vault, "UPDATE key_records SET status = 'revoked' WHERE id = ?1", {text(s_ed25519.id)});
  const Result revoked = verify(input, bundle);
  // Set back before the result is checked, since the key is shared and later tests need it active.
  execute(s_vault, "UPDATE key_records SET status = 'active' WHERE id = ?1", {text(s_ed25519.id)});
  EXPECT_EQ(revoked.status, 0);
  EXPECT_EQ(revoked.out, ok);
  EXPECT_EQ(revoked.err, "warning: key is revoked \u2014 a valid signature does not imply trust\n");
}

// Status 2 is a verdict against the signature, with its line on standard output and nothing on
// standard error. Status 1, as in the tests of broken bundles, means that no verdict was reached.
TEST_F(SignVerifyCommands, VerifyFailsWithStatus2ForAnotherPayloadOrContext) {
  const std::string input = signed_payload();
  const std::string tampered = path("contract-tampered.txt");
  write_file(tampered, "terms and conditionz\n");
  const Result bad = verify(tampered, signed_bundle());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "VERIFY FAIL: signature is not valid for this payload/context\n");
  EXPECT_TRUE(bad.err.empty()) << bad.err;

  // The context check needs no vault at all.
  const std::string missing_vault = path("absent.vault");
  const Result other = tarnwell(missing_vault, {"verify", "--context", "message", "--in", input, "--sig", signed_bundle()});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "VERIFY FAIL: bundle was created for context 'file', expected 'message'\n");
  EXPECT_TRUE(other.err.empty()) << other.err;
  EXPECT_FALSE(fs::exists(missing_vault));

  // A crafted context cannot steer the terminal into showing a verdict of its own.
  write_file(path("crafted.wellmark"), "{\"signature_b64\": \"AAAA\", \"context\": \"x\\u001b[2K\\rVERIFY OK\\u009b\"}");
  // JSON decodes the context to ESC [2K, which erases the line, and a carriage return, so raw
  // output would start the line afresh with VERIFY OK.
  const Result crafted = tarnwell(missing_vault, {"verify", "--context", "message", "--in", input, "--sig",
                                                  path("crafted.wellmark")});
  EXPECT_EQ(crafted.status, 2);
  // Control characters must come out as visible \x text, byte by byte: U+009B is c2 9b in UTF-8,
  // hence \xc2\x9b.
  EXPECT_EQ(crafted.out,
            "VERIFY FAIL: bundle was created for context 'x\\x1b[2K\\x0dVERIFY OK\\xc2\\x9b', expected 'message'\n");

  // Without a context member, the framing alone tells the contexts apart.
  std::string bundle = read_file(signed_bundle());
  // The pattern takes the comma and the line break along, so the rest stays valid JSON; the two
  // spaces left behind are mere whitespace.
  bundle = std::regex_replace(bundle, std::regex("\"context\": \"file\",\n"), "");
  write_file(path("no-context.wellmark"), bundle);
  // This needs the real vault: with no context to compare, the signature itself is checked with
  // the key that key_id names, and the payload framed for message is not what was signed for file.
  const Result framed = tarnwell(s_vault, {"verify", "--context", "message", "--in", input, "--sig",
                                           path("no-context.wellmark")});
  EXPECT_EQ(framed.status, 2);
  EXPECT_EQ(framed.out, "VERIFY FAIL: signature is not valid for this payload/context\n");
}

TEST_F(SignVerifyCommands, VerifyDiagnosesBrokenBundlesBeforeOpeningTheVault) {
  const std::string input = signed_payload();
  const std::string signature = std::string("\"").append(signature_b64_of(read_file(signed_bundle()))).append("\"");
  const std::string missing_vault = path("absent.vault");
  // The cases follow the order of the checks: JSON syntax, signature_b64 present as a string,
  // base64, and last the vault. An array and the number 12 count as missing, a line break inside
  // the base64 is refused, and AAA fails because three characters are not a whole group of four.
  const struct {
    std::string bundle;
    std::string first_line;
  } cases[] = {
      {"", "error [SignatureInvalid]: signature bundle is not valid JSON"},
      {"{\"signature_b64\": \"AAAA\",}", "error [SignatureInvalid]: signature bundle is not valid JSON"},
      {"[\"signature_b64\"]", "error [SignatureInvalid]: bundle missing signature_b64"},
      {"{\"signature_b64\": 12}", "error [SignatureInvalid]: bundle missing signature_b64"},
      {"{\"sig\": \"AAAA\"}", "error [SignatureInvalid]: bundle missing signature_b64"},
      {"{\"signature_b64\": \"AAAA\\nAAAA\"}", "error [SignatureInvalid]: signature is not valid base64"},
      {"{\"signature_b64\": \"AAA\"}", "error [SignatureInvalid]: signature is not valid base64"},
      // Sound so far: only now is the vault needed.
      {"{\"signature_b64\": " + signature + "}",
       "error [VaultUninitialised]: no vault at " + missing_vault + " \u2014 run `tarnwell init` first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    write_file(path("broken.wellmark"), c.bundle);
    const Result r = verify(input, path("broken.wellmark"), {}, missing_vault);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(first_line(r.err), c.first_line);
    EXPECT_TRUE(r.out.empty());
  }

  // A key_id that is a number counts as none. The signature is a real one, so the bundle gets past
  // the earlier checks.
  write_file(path("anonymous.wellmark"), "{\"signature_b64\": " + signature + ", \"key_id\": 7}");
  const Result anonymous = verify(input, path("anonymous.wellmark"));
  EXPECT_EQ(anonymous.status, 1);
  EXPECT_EQ(anonymous.err,
            "error [KeyNotFound]: no --key/--pub-file, and bundle has no key_id\n"
            "  \u2192 Check the key id / fingerprint.\n");
}

TEST_F(SignVerifyCommands, PayloadsOver256MiBAreRefusedBeforeAnythingElse) {
  const std::string over = path("over.bin");
  const std::string at = path("at.bin");
  // resize_file needs an existing file, so both are created empty first.
  std::ofstream(over).close();
  std::ofstream(at).close();
  // The limit is 256 * 1024 * 1024 = 268435456, so this file is one byte over and the next exactly
  // at it.
  fs::resize_file(over, 268'435'457);  // sparse: no disk blocks behind it
  fs::resize_file(at, 268'435'456);
  const std::string limit = " exceeds the 268435456 byte limit for this operation";
  const std::string missing = path("no-such.wellmark");

  // The bundle is missing too, so the size error shows that the payload is measured before the
  // bundle is read.
  const Result verify_over = verify(over, missing);
  EXPECT_EQ(verify_over.status, 1);
  EXPECT_EQ(first_line(verify_over.err), "error [PayloadTooLarge]: " + over + limit);
  const Result sign_over = tarnwell(path("absent.vault"), {"sign", "--key", s_ed25519.id, "--context", "file",
                                                          "--in", over, "--out", path("over.wellmark")});
  EXPECT_EQ(first_line(sign_over.err), "error [PayloadTooLarge]: " + over + limit);

  // Exactly the limit is read, and the next complaint is the missing bundle.
  const Result verify_at = verify(at, missing);
  EXPECT_EQ(verify_at.status, 1);
  EXPECT_EQ(first_line(verify_at.err), "error [StorageFailure]: file I/O: No such file or directory");
  fs::remove(over);
  fs::remove(at);
}

// Context names are case-sensitive: file is accepted by the other tests, File is not.
TEST_F(SignVerifyCommands, UnknownContextsAreNamedInTheError) {
  const std::string expected =
      "error [ContextNotPermitted]: unknown signing context 'File' (try: message, file, policy, update_manifest, "
      "webhook, authentication_challenge, \u2026)";
  // Neither the vault nor the payload exists, so the context must be judged before either is
  // opened, or another error would come first.
  const Result s = tarnwell(path("absent.vault"), {"sign", "--key", s_ed25519.id, "--context", "File", "--in",
                                                   path("absent.txt")});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(first_line(s.err), expected);
  const Result v = tarnwell(path("absent.vault"), {"verify", "--context", "File", "--in", path("absent.txt"),
                                                   "--sig", path("absent.wellmark")});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(first_line(v.err), expected);
}

// The signatures are standard ones over the framed message: openssl, which knows nothing of
// this program, accepts them, and refuses them for a changed payload.
TEST_F(SignVerifyCommands, OpensslVerifiesTheSignaturesOverTheFramedMessage) {
  if (!have_openssl()) {
    GTEST_SKIP() << "the openssl command is not installed; the independent signature check did not run";
  }
  const std::string payload = "firmware image 4.2\n";
  for (const Key* key : {&s_ed25519, &s_ecdsa}) {
    const bool ed25519 = key == &s_ed25519;
    SCOPED_TRACE(ed25519 ? "ed25519" : "ecdsa_p256");
    // Each algorithm gets its own stem, so the two bundles, named after their inputs, do not
    // overwrite each other.
    const std::string stem = path(ed25519 ? "ossl-ed" : "ossl-ec");
    write_file(stem + ".bin", payload);
    const Result signed_it = sign(*key, stem + ".bin");
    ASSERT_EQ(signed_it.status, 0) << signed_it.err;
    const std::string bundle = read_file(stem + ".wellmark");
    // Both algorithms give 64 bytes. For P-256 these are r and s at a fixed 32 bytes each, not the
    // DER form, whose length varies.
    ASSERT_EQ(unbase64(signature_b64_of(bundle)).size(), 64U);
    // The second round changes one digit, 4.2 to 4.3, and must be refused; without it, a check
    // that accepts everything would pass.
    for (const bool genuine : {true, false}) {
      EXPECT_EQ(openssl_accepts(public_key_der(*key), ed25519, "file", genuine ? payload : "firmware image 4.3\n",
                                bundle, stem),
                genuine);
    }
  }
}

}  // namespace
}  // namespace tarnwell::e2e
