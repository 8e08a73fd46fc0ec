/*
 * Pins down the exact bytes of the bundle file, the default path beside an input, and what the
 * readers of bundles and public key files accept or refuse. The cases sit in tables that pair an
 * input with its expected result, and each check prints its input on failure. Refusals are
 * compared as whole errors, so a changed message fails a test as surely as a changed code.
 */
#include "bundle.hpp"

#include <gtest/gtest.h>

#include <string>

#include "signing_key_file.hpp"

namespace tarnwell::cli {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;

// The span borrows the bytes of text, so the string behind it must outlive the use of the result.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
std::vector<std::uint8_t> vec(std::string_view text) { return {text.begin(), text.end()}; }

TEST(BundleFile, IsPrettyJsonInFixedOrderWithoutAFinalLineFeed) {
  // The two signature bytes reach both special characters and the padding: fb ff splits into the
  // six-bit groups 62, 63 and 60, which standard base64 writes as "+/8=". The URL-safe alphabet
  // would give "-_8" here.
  const core::SignatureBundle bundle{.v = 1,
                                     .algorithm = contracts::Algorithm::EcdsaP256,
                                     .context = contracts::SigningContext::UpdateManifest,
                                     .key_id = "key_0123",
                                     .fingerprint = "sha256:ab",
                                     .signature = {0xfb, 0xff},
                                     .created_at = 1700000000};
  EXPECT_EQ(bundle_json(bundle),
            "{\n"
            "  \"v\": 1,\n"
            "  \"algorithm\": \"ecdsa_p256\",\n"
            "  \"context\": \"update_manifest\",\n"
            "  \"key_id\": \"key_0123\",\n"
            "  \"fingerprint\": \"sha256:ab\",\n"
            "  \"signature_b64\": \"+/8=\",\n"
            "  \"created_at\": 1700000000\n"
            "}");
}

TEST(BundleFile, DefaultPathReplacesOnlyTheLastExtension) {
  // A leading dot does not start an extension, so .profile gains one instead of losing its name,
  // and a dot in a directory such as dir.d is left alone.
  const std::pair<std::string, std::string> cases[] = {
      {"doc.txt", "doc.wellmark"},
      {"report.pdf", "report.wellmark"},
      {"archive.tar.gz", "archive.tar.wellmark"},
      {"notes", "notes.wellmark"},
      {".profile", ".profile.wellmark"},
      {"dir.d/notes", "dir.d/notes.wellmark"},
      {"/srv/a.b/c.d.e", "/srv/a.b/c.d.wellmark"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(default_bundle_path(input).string(), expected) << input;
  }
}

TEST(BundleFile, ReadsTheThreeMembersVerificationUses) {
  // AQID decodes to the bytes 1, 2, 3. The unknown member x and the version 9 do not stop the
  // read.
  const auto full = read_bundle(bytes_of(R"({"v":9,"signature_b64":"AQID","context":"file","key_id":"key_1","x":[]})"));
  ASSERT_TRUE(full.has_value()) << full.error().message();
  EXPECT_EQ(full->signature, vec("\x01\x02\x03"));
  EXPECT_EQ(full->context, "file");
  EXPECT_EQ(full->key_id, "key_1");

  // A number for context and a null for key_id leave both claims empty and do not fail the read.
  const auto bare = read_bundle(bytes_of(R"({"signature_b64":"","context":1,"key_id":null})"));
  ASSERT_TRUE(bare.has_value()) << bare.error().message();
  EXPECT_TRUE(bare->signature.empty());
  EXPECT_FALSE(bare->context.has_value());
  EXPECT_FALSE(bare->key_id.has_value());

  // A lone ff byte is not UTF-8, so the parser already rejects it. The bare string is valid JSON
  // but has no members, and the last two fail on a trailing space and on missing padding.
  const std::pair<std::string, std::string> refusals[] = {
      {"{", "signature bundle is not valid JSON"},
      {"{\"signature_b64\":\"\xff\"}", "signature bundle is not valid JSON"},
      {"\"signature_b64\"", "bundle missing signature_b64"},
      {"{\"signature_b64\":[\"AQID\"]}", "bundle missing signature_b64"},
      {"{\"signature_b64\":\"AQID \"}", "signature is not valid base64"},
      {"{\"signature_b64\":\"AQI\"}", "signature is not valid base64"},
  };
  for (const auto& [text, message] : refusals) {
    const auto r = read_bundle(bytes_of(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), TarnwellError::make(ErrorCode::SignatureInvalid, message)) << text;
  }
}

TEST(PublicKeyFile, AcceptsPemBase64WithALineEndAndDer) {
  // The opening of an Ed25519 SubjectPublicKeyInfo; the reader does not parse it.
  const std::vector<std::uint8_t> der = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  const std::string b64 = "MCowBQYDK2VwAyEA";
  // Raw DER may itself end in the byte 0a, so a final line feed must survive when the contents are
  // not base64.
  const std::string raw_with_lf = std::string(der.begin(), der.end()) + "\n";
  const struct {
    std::string contents;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"-----BEGIN PUBLIC KEY-----\n" + b64 + "\n-----END PUBLIC KEY-----\n", der},
      {"-----BEGIN PUBLIC KEY-----\r\nMCow\r\nBQYDK2VwAyEA\r\n-----END PUBLIC KEY-----\r\n", der},
      {"-----BEGIN ANYTHING-----\n" + b64, der},  // the label is not checked
      {b64, der},
      {b64 + "\n", der},
      {b64 + "\r\n", der},
      {raw_with_lf, vec(raw_with_lf)},  // not base64 even without its line feed: DER, unchanged
      {"-----BEGI", vec("-----BEGI")},
  };
  for (const auto& c : cases) {
    const auto r = public_key_bytes(bytes_of(c.contents));
    ASSERT_TRUE(r.has_value()) << c.contents;
    EXPECT_EQ(*r, c.bytes) << c.contents;
  }

  // Once the opening PEM marker is recognised, bad contents are an error and are not passed on as
  // DER. The leading space in the second body is enough to refuse it.
  const std::pair<std::string, std::string> refusals[] = {
      {"-----BEGIN PUBLIC KEY-----\n\xff\n", "PEM is not UTF-8"},
      {"-----BEGIN PUBLIC KEY-----\n MCowBQYDK2VwAyEA\n", "PEM body is not valid base64"},
  };
  for (const auto& [text, message] : refusals) {
    const auto r = public_key_bytes(bytes_of(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), TarnwellError::make(ErrorCode::ImportInvalid, message)) << text;
  }
}

}  // namespace
}  // namespace tarnwell::cli
