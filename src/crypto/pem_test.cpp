/*
 * Checks decode() and encode() against PEM and DER sample files and against short literal blocks.
 * The manifest drives the reading test, giving the label, the length and, where present, a DER
 * file with the same content; the other tests cover exact output, line ends and wrapping, and the
 * error kind for malformed text.
 */
#include "tarnwell/crypto/pem.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sign_test_support.hpp"

namespace tarnwell::crypto::pem {
namespace {

using test_support::read_vector;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Pem, ReadsEverySampleToItsDerTwin) {
  const auto manifest = nlohmann::json::parse(read_vector("der/manifest.json"));
  int read = 0;
  for (const auto& f : manifest.at("files")) {
    if (!f.contains("pem_label")) continue;
    const std::string name = f.at("file").get<std::string>();
    SCOPED_TRACE(name);
    const auto block = decode(text_of(read_vector("der/" + name)));
    ASSERT_TRUE(block.has_value()) << block.error().describe();
    EXPECT_EQ(block->label, f.at("pem_label").get<std::string>());
    EXPECT_EQ(block->der.size(), f.at("der_length").get<std::size_t>());
    if (f.contains("der_twin")) {
      const auto twin = read_vector("der/" + f.at("der_twin").get<std::string>());
      EXPECT_TRUE(std::ranges::equal(block->der, twin));
    }
    ++read;
  }
  // Without this, a manifest with no labelled entry would pass with nothing tested.
  EXPECT_GT(read, 0);
}

TEST(Pem, WritesWhatOpensslWrites) {
  for (const std::string stem : {"p256_spki_uncompressed", "ed25519_spki", "p256_pkcs8"}) {
    const auto der = read_vector("der/" + stem + ".der");
    const std::string label = stem.ends_with("pkcs8") ? "PRIVATE KEY" : "PUBLIC KEY";
    EXPECT_EQ(encode(label, der), text_of(read_vector("der/" + stem + ".pem"))) << stem;
  }
  // An empty body gives no body line at all, not an empty one.
  EXPECT_EQ(encode("X", {}), "-----BEGIN X-----\n-----END X-----\n");
}

TEST(Pem, ReadsCrlfLinesAndRewrappedBodiesAlike) {
  const std::string lf = text_of(read_vector("der/p256_pkcs8.pem"));
  std::string crlf;
  for (const char c : lf) {
    // Puts a CR before each LF, so the END line also ends in CRLF.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto a = decode(lf);
  const auto b = decode(crlf);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->der, b->der);
  EXPECT_EQ(b->label, "PRIVATE KEY");
  // Without whitespace the body is AAECAw==, the bytes 00 01 02 03; the blank line after END is
  // whitespace and is allowed.
  const auto wrapped = decode("-----BEGIN PUBLIC KEY-----\nAA\n  EC\tAw==\n-----END PUBLIC KEY-----\n\n");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->der, (SecretBytes{0x00, 0x01, 0x02, 0x03}));
}

TEST(Pem, RefusesMalformedBlocks) {
  using K = DecodeError::Kind;
  // The rows follow the order of the checks in decode(): the third has an empty label, the fourth
  // lacks the dashes after it, and AA= is one character short of a group of four.
  const std::vector<std::pair<std::string, K>> table = {
      {"", K::MissingBeginLine},
      {"junk\n-----BEGIN A-----\nAA==\n-----END A-----\n", K::MissingBeginLine},
      {"-----BEGIN -----\nAA==\n-----END -----\n", K::MissingBeginLine},
      {"-----BEGIN A\nAA==\n-----END A-----\n", K::MissingBeginLine},
      {"-----BEGIN A----- x\nAA==\n-----END A-----\n", K::MissingBeginLine},
      {"-----BEGIN A-----\nAA==\n", K::MissingEndLine},
      {"-----BEGIN A-----\nAA==\n-----END B-----\n", K::MissingEndLine},
      {"-----BEGIN A-----\nAA==\n-----END A-----\nmore", K::TrailingText},
      {"-----BEGIN A-----\nAA=\n-----END A-----\n", K::InvalidBody},
      {"-----BEGIN A-----\nA*==\n-----END A-----\n", K::InvalidBody},
  };
  for (const auto& [text, kind] : table) {
    const auto r = decode(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind, kind) << text;
  }
  // The star is the second symbol and positions count from 0, hence 1.
  EXPECT_EQ(decode("-----BEGIN A-----\nA*==\n-----END A-----\n").error().describe(),
            "PEM body is not valid base64: invalid symbol at 1");
}

}  // namespace
}  // namespace tarnwell::crypto::pem
