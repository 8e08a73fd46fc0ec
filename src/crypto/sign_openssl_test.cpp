// Interoperability with the openssl command: our documents and signatures must be what
// OpenSSL reads and verifies, and OpenSSL's must read and verify here. Skipped, visibly,
// where no openssl command is installed. (OpenSSL 3.0 cannot read Ed25519 PKCS#8 version
// 2 at all, so our Ed25519 private documents are checked against the samples instead.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sign_test_support.hpp"
#include "tarnwell/crypto/pem.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace tarnwell::crypto::sign {
namespace {

namespace fs = std::filesystem;
using test_support::bytes_of;
using test_support::read_file;

// The shell's exit status is the answer: `command -v` gives 0 only when it finds openssl on the
// PATH, and both output streams are discarded to keep the test log quiet.
bool openssl_present() { return std::system("command -v openssl >/dev/null 2>&1") == 0; }

// Gives each test its own temporary folder, through which keys, messages and signatures pass to
// and from the command as files. Tests name those files without a folder: path() adds it for our
// reads and writes, and openssl() changes into it first.
class OpensslInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!openssl_present()) {
      GTEST_SKIP() << "openssl command not found: OpenSSL interoperability NOT checked";
    }
    // mkdtemp overwrites the six X's in place, so it needs a writable string. dir_ is set only
    // once the folder exists.
    std::string tmpl = (fs::temp_directory_path() / "tarnwell-openssl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed mkdtemp, when dir_ is still empty and there is
    // nothing to remove. The error_code overload keeps a failed clean-up from throwing.
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The stream closes on return, so the bytes are flushed before a later openssl command opens the
  // file.
  void write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Runs an openssl command line in the temporary folder; true on exit status 0.
  bool openssl(const std::string& args) const {
    // args goes to the shell unquoted, which splits it into words. The redirection covers
    // openssl's output, and each run overwrites out.txt.
    const std::string cmd = "cd '" + dir_.string() + "' && openssl " + args + " >out.txt 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  std::vector<std::uint8_t> read(const std::string& name) const { return read_file(path(name)); }

  fs::path dir_;
};

// The DER ECDSA-Sig-Value OpenSSL wants, from our r‖s.
std::vector<std::uint8_t> der_signature(const Signature& rs) {
  // A DER INTEGER has no redundant leading zeros, but needs one where the top bit would otherwise
  // make it negative: 00 00 7f becomes 7f, and 00 80 stays 00 80. The skip stops before the last
  // byte, so a zero value still has one byte.
  auto integer = [](std::span<const std::uint8_t> be) {
    std::size_t skip = 0;
    while (skip + 1 < be.size() && be[skip] == 0) ++skip;
    std::vector<std::uint8_t> v;
    if (be[skip] & 0x80) v.push_back(0);  // stay positive
    v.insert(v.end(), be.begin() + static_cast<std::ptrdiff_t>(skip), be.end());
    return test_support::tlv(0x02, v);
  };
  return test_support::tlv(0x30, test_support::concat({integer(std::span(rs).first(32)), integer(std::span(rs).last(32))}));
}

// Our r‖s from OpenSSL's DER ECDSA-Sig-Value.
std::vector<std::uint8_t> raw_signature(const std::vector<std::uint8_t>& der) {
  std::vector<std::uint8_t> out;
  // Two INTEGERs of at most 33 bytes, each with a two-byte header, make 70 bytes at most. That is
  // under 128, so the SEQUENCE length takes a single byte and the first INTEGER starts at offset
  // 2.
  std::size_t at = 2;  // SEQUENCE header; signatures of P-256 are short
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(der.at(at), 0x02);
    const std::size_t len = der.at(at + 1);
    std::span<const std::uint8_t> v(der.data() + at + 2, len);
    while (v.size() > 32) v = v.subspan(1);  // a sign byte
    // Restores the zeros DER dropped: a 31-byte value gets one in front, so r and s each fill
    // exactly 32 bytes. The sign byte must already be gone, since a 33-byte value would make this
    // size too small.
    out.resize(out.size() + 32 - v.size(), 0);
    out.insert(out.end(), v.begin(), v.end());
    at += 2 + len;
  }
  return out;
}

TEST_F(OpensslInterop, ReadsOurPublicKeysAndOurP256PrivateKey) {
  for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256}) {
    SCOPED_TRACE(std::string(algorithm_name(algorithm)));
    const auto pair = SigningKeypair::generate(algorithm);
    ASSERT_TRUE(pair.has_value());
    const auto spki = pair->public_key().to_spki_der();
    ASSERT_TRUE(spki.has_value());
    write("pub.der", *spki);
    ASSERT_TRUE(openssl("pkey -pubin -inform DER -in pub.der -outform DER -out back.der"));
    // DER gives a key one encoding here, so OpenSSL's rewritten document must match ours byte for
    // byte, not merely parse.
    EXPECT_EQ(read("back.der"), *spki);

    if (algorithm == KeyAlgorithm::EcdsaP256) {
      const auto pkcs8 = pair->to_pkcs8_der();
      ASSERT_TRUE(pkcs8.has_value());
      write("key.der", as_span(*pkcs8));
      ASSERT_TRUE(openssl("pkey -inform DER -in key.der -pubout -outform DER -out derived.der"));
      EXPECT_EQ(read("derived.der"), *spki);
      ASSERT_TRUE(openssl("pkcs8 -topk8 -nocrypt -inform DER -in key.der -outform DER -out again.der"));
      EXPECT_TRUE(std::ranges::equal(read("again.der"), *pkcs8));
    }
  }
}

TEST_F(OpensslInterop, OurReadersTakeOpensslGeneratedPkcs8) {
  const std::vector<std::pair<KeyAlgorithm, std::string>> table = {
      {KeyAlgorithm::Ed25519, "genpkey -algorithm ED25519 -out key.pem"},
      {KeyAlgorithm::EcdsaP256, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out key.pem"},
  };
  for (const auto& [algorithm, gen] : table) {
    SCOPED_TRACE(std::string(algorithm_name(algorithm)));
    ASSERT_TRUE(openssl(gen));
    ASSERT_TRUE(openssl("pkey -in key.pem -pubout -outform DER -out pub.der"));
    const auto text = read("key.pem");
    const auto block = pem::decode(std::string(text.begin(), text.end()));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->label, "PRIVATE KEY");
    const auto pair = SigningKeypair::from_pkcs8_der(algorithm, as_span(block->der));
    ASSERT_TRUE(pair.has_value());
    // An expected holding an error compares unequal to the vector, so a failed export fails here
    // too.
    EXPECT_EQ(pair->public_key().to_spki_der(), read("pub.der"));
  }
}

TEST_F(OpensslInterop, VerifiesOurSignaturesOverTheFramedMessage) {
  const auto payload = bytes_of("interop payload");
  for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256}) {
    SCOPED_TRACE(std::string(algorithm_name(algorithm)));
    const auto pair = SigningKeypair::generate(algorithm);
    ASSERT_TRUE(pair.has_value());
    const auto spki = pair->public_key().to_spki_der();
    const auto sig = pair->sign(SigningContext::File, payload);
    // OpenSSL knows nothing of contexts or framing, so it is handed the full framed bytes, while
    // sign() takes the bare payload.
    const auto framed = frame_message(SigningContext::File, payload);
    ASSERT_TRUE(spki.has_value() && sig.has_value() && framed.has_value());
    write("pub.der", *spki);
    write("framed.bin", *framed);
    auto tampered = *framed;
    // The 15 label bytes fill offsets 0 to 14 and the separator is at 15, so the context starts at
    // 16.
    tampered[16] ^= 0x01;  // the context's first letter
    write("tampered.bin", tampered);

    if (algorithm == KeyAlgorithm::Ed25519) {
      write("sig.bin", *sig);
      // -rawin passes the message itself, not a digest, as Ed25519 requires.
      const std::string verify = "pkeyutl -verify -pubin -inkey pub.der -keyform DER -rawin -sigfile sig.bin -in ";
      EXPECT_TRUE(openssl(verify + "framed.bin"));
      // Any non-zero exit counts as a refusal, so the same command succeeding on framed.bin is
      // what ties this failure to the changed byte.
      EXPECT_FALSE(openssl(verify + "tampered.bin"));
    } else {
      write("sig.der", der_signature(*sig));
      const std::string verify = "dgst -sha256 -verify pub.der -keyform DER -signature sig.der ";
      EXPECT_TRUE(openssl(verify + "framed.bin"));
      EXPECT_FALSE(openssl(verify + "tampered.bin"));
    }
  }
}

TEST_F(OpensslInterop, OpensslSignaturesOverTheFramedMessageVerifyHere) {
  const auto payload = bytes_of("signed by openssl");
  const auto framed = frame_message(SigningContext::Message, payload);
  ASSERT_TRUE(framed.has_value());
  write("framed.bin", *framed);

  ASSERT_TRUE(openssl("genpkey -algorithm ED25519 -out ed.pem"));
  ASSERT_TRUE(openssl("pkey -in ed.pem -pubout -outform DER -out ed.pub"));
  ASSERT_TRUE(openssl("pkeyutl -sign -inkey ed.pem -rawin -in framed.bin -out ed.sig"));
  const auto ed = PublicSigningKey::from_spki_der(read("ed.pub"));
  ASSERT_TRUE(ed.has_value());
  EXPECT_TRUE(ed->verify(SigningContext::Message, payload, read("ed.sig")).has_value());
  // Key, payload and signature are unchanged. Only the context differs, which changes the framed
  // bytes and so must fail.
  EXPECT_FALSE(ed->verify(SigningContext::File, payload, read("ed.sig")).has_value());

  ASSERT_TRUE(openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"));
  ASSERT_TRUE(openssl("pkey -in ec.pem -pubout -outform DER -out ec.pub"));
  ASSERT_TRUE(openssl("dgst -sha256 -sign ec.pem -out ec.sig framed.bin"));
  const auto ec = PublicSigningKey::from_spki_der(read("ec.pub"));
  ASSERT_TRUE(ec.has_value());
  // dgst writes an ECDSA signature as DER, whereas verify() is given the fixed 64-byte r‖s.
  const auto raw = raw_signature(read("ec.sig"));
  EXPECT_TRUE(ec->verify(SigningContext::Message, payload, raw).has_value());
  EXPECT_FALSE(ec->verify(SigningContext::File, payload, raw).has_value());
}

}  // namespace
}  // namespace tarnwell::crypto::sign
