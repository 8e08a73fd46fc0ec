/*
 * Checks message framing, signing, whole and streamed verification, and key import and export
 * through the public signing interface, for Ed25519 and ECDSA P-256. Libsodium is brought up once
 * by a global environment before the first test runs. Tests that hold for both algorithms sit in a
 * parameterised fixture, which makes fresh key pairs and compares results as exact bytes or exact
 * errors. Streamed verification is held against the whole-message verdict over several chunk
 * sizes, and the payload cap is tried at its edge and one byte past it. The remaining tests cover
 * single algorithms: the range of r and s, point decoding, and refusal of agreement keys.
 */
#include "tarnwell/crypto/sign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "sign_ed25519.hpp"
#include "sign_test_support.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::crypto::sign {
namespace {

using test_support::bytes_of;
using test_support::concat;
using test_support::unhex;

class SodiumEnvironment final : public ::testing::Environment {
 public:
  // sodium_init gives 0 on first success, 1 if the library was already set up and -1 on failure,
  // so both 0 and 1 must pass.
  void SetUp() override { ASSERT_GE(::sodium_init(), 0); }
};
// Registered during static initialisation, before RUN_ALL_TESTS starts. Googletest takes ownership
// of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const g_sodium = ::testing::AddGlobalTestEnvironment(new SodiumEnvironment);

// The order n of the P-256 group, big-endian.
const std::vector<std::uint8_t> k_n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");

// a - b for 32-byte big-endian numbers with a >= b.
std::array<std::uint8_t, 32> minus(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Both spans must hold at least 32 bytes. The last borrow is dropped, so with a < b the result
  // would wrap modulo 2^256, which is why the caller must keep a >= b.
  std::array<std::uint8_t, 32> out{};
  int borrow = 0;
  // Runs from the least significant byte, index 31, down to 0. Testing before decrementing keeps
  // the unsigned index from wrapping.
  for (std::size_t i = 32; i-- > 0;) {
    int d = a[i] - b[i] - borrow;
    borrow = d < 0 ? 1 : 0;
    // A negative difference borrows 256 from the next byte up: 0x51 - 0x60 is -15, so the byte
    // becomes 241 (0xf1) and borrow is 1.
    out[i] = static_cast<std::uint8_t>(d + 256 * borrow);
  }
  return out;
}

// Uses EXPECT because the ASSERT macros return void and cannot stand in a function that returns a
// value.
SigningKeypair generated(KeyAlgorithm algorithm) {
  auto pair = SigningKeypair::generate(algorithm);
  EXPECT_TRUE(pair.has_value());
  return std::move(*pair);
}

// The layout is label, zero byte, context name, zero byte, payload. For "file" and "abc" that
// makes 15 + 1 + 4 + 1 + 3 = 24 bytes.
TEST(FrameMessage, PutsLabelContextAndPayloadBetweenZeroBytes) {
  const auto framed = frame_message(SigningContext::File, bytes_of("abc"));
  ASSERT_TRUE(framed.has_value());
  std::vector<std::uint8_t> expected = bytes_of("tarnwell/sig/v1");
  expected.push_back(0);
  for (char c : std::string("file")) expected.push_back(static_cast<std::uint8_t>(c));
  expected.push_back(0);
  for (char c : std::string("abc")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(*framed, expected);
  EXPECT_EQ(framed->size(), 24U);

  // An empty payload is legal and the frame still ends in the second zero byte: 15 + 1 + 16 + 1 =
  // 33 bytes.
  const auto empty = frame_message(SigningContext::AuditCheckpoint, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 15U + 1U + std::string("audit_checkpoint").size() + 1U);
}

// The names go into the signed bytes, so renaming one would make signatures already issued under
// it fail.
TEST(FrameMessage, NamesEveryContextByItsWireName) {
  const std::vector<std::pair<SigningContext, std::string>> table = {
      {SigningContext::Message, "message"},
      {SigningContext::File, "file"},
      {SigningContext::DeviceCertificate, "device_certificate"},
      {SigningContext::Policy, "policy"},
      {SigningContext::UpdateManifest, "update_manifest"},
      {SigningContext::Webhook, "webhook"},
      {SigningContext::AuthenticationChallenge, "authentication_challenge"},
      {SigningContext::AuditCheckpoint, "audit_checkpoint"},
      {SigningContext::BackupManifest, "backup_manifest"},
      {SigningContext::Revocation, "revocation"},
      {SigningContext::SshAuthentication, "ssh_authentication"},
      {SigningContext::ApplicationSession, "application_session"},
      {SigningContext::CodeArtifact, "code_artifact"},
  };
  // The row index must equal the enumerator's number, so the table also pins the numeric values 0
  // to 12. Put a new context at the end, with its row, or the later numbers shift and this fails.
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(table[i].first), i);
    EXPECT_EQ(context_name(table[i].first), table[i].second);
  }
}

TEST(FrameMessage, CapsThePayloadAt128MiBForFramingSigningAndVerifying) {
  // Default-initialised, so the pages are only touched where the code reads them.
  const std::size_t cap = k_max_payload_bytes;
  // One buffer serves both spans, which differ only in their last byte.
  const std::unique_ptr<std::uint8_t[]> big(new std::uint8_t[cap + 1]);
  const std::span<const std::uint8_t> at_cap(big.get(), cap);
  const std::span<const std::uint8_t> over_cap(big.get(), cap + 1);
  const CryptoError over = CryptoError::invalid_parameter("payload exceeds framing cap");

  const auto framed = frame_message(SigningContext::Message, at_cap);
  ASSERT_TRUE(framed.has_value());
  // The 24 extra bytes are the header for "message": 15 + 1 + 7 + 1. The cap therefore counts
  // payload bytes only, not the framing.
  EXPECT_EQ(framed->size(), cap + 24U);
  EXPECT_EQ(frame_message(SigningContext::Message, over_cap).error(), over);

  for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256}) {
    SCOPED_TRACE(std::string(algorithm_name(algorithm)));
    const SigningKeypair pair = generated(algorithm);
    EXPECT_EQ(pair.sign(SigningContext::Message, over_cap).error(), over);
    // This signature was not made by the key, yet the expected error is the cap. The size refusal
    // must win over the signature verdict.
    const Signature any{};
    EXPECT_EQ(pair.public_key().verify(SigningContext::Message, over_cap, any).error(), over);
    // Making an oversized FramedMessage succeeds. The refusal comes later, when it is handed to
    // sign or verify.
    const FramedMessage in_place(SigningContext::Message, cap + 1);
    EXPECT_EQ(pair.sign(in_place).error(), over);
    EXPECT_EQ(pair.public_key().verify(in_place, any).error(), over);
  }
}

// Has no state of its own; GetParam() gives the algorithm, and each TEST_P below runs once for
// each value in the instantiation.
class SignVerify : public ::testing::TestWithParam<KeyAlgorithm> {};

// Changes one input at a time (context, payload, signature, key) and expects the same
// bad_signature for each, so the error does not tell which one was wrong.
TEST_P(SignVerify, VerifiesOnlyTheSamePayloadUnderTheSameContext) {
  const SigningKeypair pair = generated(GetParam());
  const PublicSigningKey pub = pair.public_key();
  const auto payload = bytes_of("pay the bearer");
  const auto signature = pair.sign(SigningContext::Message, payload);
  ASSERT_TRUE(signature.has_value());

  EXPECT_TRUE(pub.verify(SigningContext::Message, payload, *signature).has_value());
  // The context name is part of the framed bytes, so the same payload under File is a different
  // message to the primitive.
  EXPECT_EQ(pub.verify(SigningContext::File, payload, *signature).error(), CryptoError::bad_signature());
  EXPECT_EQ(pub.verify(SigningContext::Message, bytes_of("pay the bearer!"), *signature).error(),
            CryptoError::bad_signature());

  Signature flipped = *signature;
  // Byte 10 lies in the first half of the signature, R for Ed25519 and r for ECDSA. The streaming
  // test flips a bit in the second half.
  flipped[10] ^= 0x01;
  EXPECT_EQ(pub.verify(SigningContext::Message, payload, flipped).error(), CryptoError::bad_signature());

  const PublicSigningKey other = generated(GetParam()).public_key();
  EXPECT_EQ(other.verify(SigningContext::Message, payload, *signature).error(), CryptoError::bad_signature());
}

// The payload is 14 bytes, so the three messages start with room for 14, 4096 and 4 bytes and must
// all end up with identical framed bytes.
TEST_P(SignVerify, MessagesFramedInPlaceSignAsTheirPayloadWould) {
  const SigningKeypair pair = generated(GetParam());
  const auto payload = bytes_of("pay the bearer");
  const auto expected = pair.sign(SigningContext::Webhook, payload);
  ASSERT_TRUE(expected.has_value());

  // Filled whole, filled short of the room first made, and grown past it: the three ways a
  // file can turn out against the size it announced.
  FramedMessage exact(SigningContext::Webhook, payload.size());
  std::ranges::copy(payload, exact.payload().begin());
  FramedMessage shrunk(SigningContext::Webhook, 4096);
  std::ranges::copy(payload, shrunk.payload().begin());
  // Shrinking from 4096 to 14 must keep the leading bytes and drop the unused tail, or that tail
  // would be signed too.
  shrunk.resize_payload(payload.size());
  FramedMessage grown(SigningContext::Webhook, 4);
  std::ranges::copy(std::span(payload).first(4), grown.payload().begin());
  grown.resize_payload(payload.size());
  // The first four bytes were written before the resize and must survive it. payload() is called
  // again here, so the test does not depend on the storage staying where it was.
  std::ranges::copy(std::span(payload).subspan(4), grown.payload().begin() + 4);

  for (const FramedMessage* message : {&exact, &shrunk, &grown}) {
    EXPECT_TRUE(std::ranges::equal(message->bytes(), *frame_message(SigningContext::Webhook, payload)));
    // Comparing signatures for equality works only because signing is deterministic, which the
    // next test checks by itself.
    EXPECT_EQ(pair.sign(*message), *expected);
    EXPECT_TRUE(pair.public_key().verify(*message, *expected).has_value());
  }
  const FramedMessage other_context = FramedMessage::copy_of(SigningContext::Message, payload);
  EXPECT_EQ(pair.public_key().verify(other_context, *expected).error(), CryptoError::bad_signature());
}

// ECDSA needs a nonce for each signature, and a random one would give different bytes on each
// call. Equal results show that it depends only on the key and the message.
TEST_P(SignVerify, SignsDeterministically) {
  const SigningKeypair pair = generated(GetParam());
  const auto a = pair.sign(SigningContext::Policy, bytes_of("same"));
  const auto b = pair.sign(SigningContext::Policy, bytes_of("same"));
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
}

// Signatures are exactly 64 bytes. Lengths 65, 63 and 0 must give the ordinary bad_signature, not
// a separate format error and not a read past the end.
TEST_P(SignVerify, RefusesSignaturesOfAnyOtherLengthAsBadSignature) {
  const SigningKeypair pair = generated(GetParam());
  const auto payload = bytes_of("x");
  const auto signature = pair.sign(SigningContext::Message, payload);
  ASSERT_TRUE(signature.has_value());
  std::vector<std::uint8_t> longer(signature->begin(), signature->end());
  longer.push_back(0);
  const std::vector<std::uint8_t> shorter(signature->begin(), signature->end() - 1);
  for (const auto& sig : {longer, shorter, std::vector<std::uint8_t>{}}) {
    EXPECT_EQ(pair.public_key().verify(SigningContext::Message, payload, sig).error(), CryptoError::bad_signature());
  }
}

TEST_P(SignVerify, SelfTestPassesAndPkcs8RoundTripKeepsThePublicKey) {
  const SigningKeypair pair = generated(GetParam());
  EXPECT_TRUE(pair.self_test().has_value());

  const auto der = pair.to_pkcs8_der();
  ASSERT_TRUE(der.has_value());
  // Exact sizes pin the DER form of the private key, so adding or dropping an optional field shows
  // up here even if the round trip still works.
  EXPECT_EQ(der->size(), GetParam() == KeyAlgorithm::Ed25519 ? 83U : 138U);
  // The caller names the algorithm for a private key, while the SPKI reader below finds it from
  // the document.
  const auto back = SigningKeypair::from_pkcs8_der(GetParam(), as_span(*der));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->algorithm(), GetParam());
  EXPECT_EQ(back->public_key(), pair.public_key());

  const auto spki = pair.public_key().to_spki_der();
  ASSERT_TRUE(spki.has_value());
  // Ed25519 is a 12-byte prefix plus the 32-byte key, 44 in all. P-256 is 26 bytes of DER plus the
  // 65-byte uncompressed point, 91 in all.
  EXPECT_EQ(spki->size(), GetParam() == KeyAlgorithm::Ed25519 ? 44U : 91U);
  const auto pub = PublicSigningKey::from_spki_der(*spki);
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(*pub, pair.public_key());
}

// Feeds `payload` to a streaming verifier in pieces of `piece` bytes (0: in one piece).
std::expected<void, CryptoError> verify_streamed(const PublicSigningKey& key, SigningContext context,
                                                 std::span<const std::uint8_t> payload,
                                                 std::span<const std::uint8_t> signature, std::size_t piece) {
  StreamingVerifier verifier = key.begin_verify(context, signature);
  // An empty payload gets a step of 1 rather than 0, but the loop does not run for it, so finish()
  // then judges the framing alone.
  const std::size_t step = piece == 0 ? std::max<std::size_t>(payload.size(), 1) : piece;
  for (std::size_t at = 0; at < payload.size(); at += step) {
    // The last piece is cut to what is left: 129 bytes in pieces of 61 go in as 61, 61 and 7. The
    // first refusal is returned at once, without calling finish().
    if (auto fed = verifier.update(payload.subspan(at, std::min(step, payload.size() - at))); !fed) {
      return fed;
    }
  }
  // finish() is rvalue-qualified, so the move marks the verifier as used up; it must not be fed
  // afterwards.
  return std::move(verifier).finish();
}

// Pieces of 1, 7 and 61 bytes fall out of step with the 64-byte blocks of SHA-256 and the 128-byte
// blocks of SHA-512. Pieces of 4099 cross many blocks at once and split 5000 bytes into 4099 and
// 901.
TEST_P(SignVerify, StreamingVerificationGivesTheWholeMessageVerdictForEveryChunking) {
  const SigningKeypair pair = generated(GetParam());
  const PublicSigningKey pub = pair.public_key();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{129}, std::size_t{5000}}) {
    std::vector<std::uint8_t> payload(size);
    // 7 is odd, so the values run through all 256 bytes before repeating. Pieces hashed twice,
    // left out or swapped would therefore change the digest.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto signature = pair.sign(SigningContext::File, payload);
    ASSERT_TRUE(signature.has_value());
    Signature flipped = *signature;
    flipped[40] ^= 0x04;
    const std::vector<std::uint8_t> short_signature(signature->begin(), signature->end() - 1);
    auto other_payload = payload;
    other_payload.push_back(0);

    // The spans borrow from the vectors and signatures declared above, so cases must not outlive
    // this pass of the loop.
    struct Case {
      const char* what;
      SigningContext context;
      std::span<const std::uint8_t> payload;
      std::span<const std::uint8_t> signature;
      bool valid;
    };
    const std::vector<Case> cases = {
        {"valid", SigningContext::File, payload, *signature, true},
        {"flipped signature bit", SigningContext::File, payload, flipped, false},
        {"63-byte signature", SigningContext::File, payload, short_signature, false},
        {"other context", SigningContext::Message, payload, *signature, false},
        {"one byte more", SigningContext::File, other_payload, *signature, false},
    };
    for (const Case& c : cases) {
      const auto whole = pub.verify(c.context, c.payload, c.signature);
      // The whole-message path runs through the streaming verifier too, so agreement between them
      // proves little alone. This check ties the verdict to the known answer first.
      EXPECT_EQ(whole.has_value(), c.valid) << c.what;
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{61}, std::size_t{128},
                                      std::size_t{4099}, std::size_t{0}}) {
        SCOPED_TRACE(std::string(c.what) + ", size " + std::to_string(size) + ", pieces of " + std::to_string(piece));
        const auto streamed = verify_streamed(pub, c.context, c.payload, c.signature, piece);
        EXPECT_EQ(streamed.has_value(), whole.has_value());
        // Both paths must fail with the same error, not merely both fail.
        if (!whole) {
          EXPECT_EQ(streamed.error(), whole.error());
        }
      }
    }
  }
}

TEST_P(SignVerify, StreamingVerificationRefusesAPayloadOverTheCapAtThePieceThatCrossesIt) {
  const SigningKeypair pair = generated(GetParam());
  const PublicSigningKey pub = pair.public_key();
  const CryptoError over = CryptoError::invalid_parameter("payload exceeds framing cap");
  const std::vector<std::uint8_t> mebibyte(std::size_t{1} << 20, 0);
  const auto signature = pair.sign(SigningContext::File, {});
  ASSERT_TRUE(signature.has_value());

  // Exactly the cap is taken (and judged: this signature is of the empty payload).
  StreamingVerifier at_cap = pub.begin_verify(SigningContext::File, *signature);
  // Whole mebibytes divide the cap evenly, so the count lands on it exactly: 128 pieces for 128
  // MiB.
  for (std::size_t i = 0; i < k_max_payload_bytes / mebibyte.size(); ++i) {
    ASSERT_TRUE(at_cap.update(mebibyte).has_value()) << "mebibyte " << i;
  }
  // With no room left, an empty piece still passes, since 0 is not greater than 0.
  EXPECT_TRUE(at_cap.update({}).has_value());
  EXPECT_EQ(std::move(at_cap).finish().error(), CryptoError::bad_signature());

  // One byte past it, in the piece that crosses it, refuses that piece, every later one
  // and the verdict, whatever the signature.
  StreamingVerifier crossing = pub.begin_verify(SigningContext::File, *signature);
  // Stops one piece short, leaving room for exactly 1048576 bytes; the next piece has 1048577.
  for (std::size_t i = 0; i + 1 < k_max_payload_bytes / mebibyte.size(); ++i) {
    ASSERT_TRUE(crossing.update(mebibyte).has_value());
  }
  const std::vector<std::uint8_t> last(mebibyte.size() + 1, 0);
  EXPECT_EQ(crossing.update(last).error(), over);
  // An empty piece would fit by size alone. It is refused because the verifier remembers that the
  // cap was crossed.
  EXPECT_EQ(crossing.update({}).error(), over);
  EXPECT_EQ(std::move(crossing).finish().error(), over);

  const Signature any{};
  StreamingVerifier bad_signature_too = pub.begin_verify(SigningContext::File, any);
  // Never written: the pages are only touched if the verifier reads them, which it must not.
  const std::unique_ptr<std::uint8_t[]> big(new std::uint8_t[k_max_payload_bytes + 1]);
  const std::span<const std::uint8_t> huge(big.get(), k_max_payload_bytes + 1);
  // The size is compared before the piece is hashed, so a single oversized first piece is refused
  // without being read.
  EXPECT_EQ(bad_signature_too.update(huge).error(), over);
  EXPECT_EQ(std::move(bad_signature_too).finish().error(), over);
}

// The lambda's result becomes the suffix of each test name. Googletest requires these to be unique
// and made of letters, digits and underscores, so algorithm_name must keep to that.
INSTANTIATE_TEST_SUITE_P(BothAlgorithms, SignVerify, ::testing::Values(KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256),
                         [](const auto& param_info) { return std::string(algorithm_name(param_info.param)); });

TEST(SelfTest, FailsWhenThePublicHalfBelongsToAnotherSeed) {
  // Sets the first byte to 1 and the rest to zero; the other seed differs in that byte alone.
  const std::array<std::uint8_t, 32> seed{1};
  const std::array<std::uint8_t, 32> other_seed{2};
  const ed25519::PublicKey other = ed25519::SecretKey::from_seed(other_seed).public_key();
  // Joins the secret half of one seed to the public half of another, so what the secret half signs
  // cannot verify under the public half.
  const SigningKeypair pair = SigningKeypairAccess::mismatched_ed25519(seed, other);
  EXPECT_EQ(pair.self_test().error(), CryptoError::bad_signature());
}

// Both r and s must lie in 1 to n - 1. If (r, s) verifies then so does (r, n - s), because
// negating a point changes only its y while r comes from x. A signature is therefore not a unique
// identifier for a message.
TEST(EcdsaVerify, ChecksTheRangeOfRAndSButAcceptsEitherHalfOfS) {
  const SigningKeypair pair = generated(KeyAlgorithm::EcdsaP256);
  const PublicSigningKey pub = pair.public_key();
  const auto payload = bytes_of("range");
  const auto signature = pair.sign(SigningContext::Message, payload);
  ASSERT_TRUE(signature.has_value());
  const std::span<const std::uint8_t> r(signature->data(), 32);
  const std::span<const std::uint8_t> s(signature->data() + 32, 32);
  const std::vector<std::uint8_t> zero(32, 0);

  // A valid s is below n, which meets the condition minus() sets on its arguments.
  const auto negated_s = minus(k_n, s);
  EXPECT_TRUE(pub.verify(SigningContext::Message, payload, concat({r, negated_s})).has_value());

  // Tries both ends just outside the range, 0 and n, for each half while the other half stays
  // genuine.
  for (const auto& bad : {concat({zero, s}), concat({k_n, s}), concat({r, zero}), concat({r, k_n})}) {
    EXPECT_EQ(pub.verify(SigningContext::Message, payload, bad).error(), CryptoError::bad_signature());
  }
}

// A well-formed P-256 key and an empty input give the same kind of error, so the algorithm is
// judged before the bytes are parsed.
TEST(SigningKeypair, RefusesAgreementAlgorithmsWhateverTheBytes) {
  const auto der = generated(KeyAlgorithm::EcdsaP256).to_pkcs8_der();
  ASSERT_TRUE(der.has_value());
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::EcdhP256, as_span(*der)).error(),
            CryptoError::unsupported("ecdh_p256 is not a signing algorithm"));
  EXPECT_EQ(SigningKeypair::from_pkcs8_der(KeyAlgorithm::X25519, {}).error(),
            CryptoError::unsupported("x25519 is not a signing algorithm"));
  EXPECT_EQ(SigningKeypair::generate(KeyAlgorithm::X25519).error(),
            CryptoError::unsupported("x25519 is not a signing algorithm"));
}

// Recomputes the fingerprint from the exported DER, so any change to the SPKI encoding or the
// algorithm name changes the fingerprints.
TEST(PublicSigningKey, FingerprintsTheSpkiUnderTheAlgorithmName) {
  for (const KeyAlgorithm algorithm : {KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256}) {
    const PublicSigningKey pub = generated(algorithm).public_key();
    const auto spki = pub.to_spki_der();
    const auto fp = pub.fingerprint();
    ASSERT_TRUE(spki.has_value() && fp.has_value());
    EXPECT_EQ(*fp, hash::fingerprint(algorithm_name(algorithm), *spki));
  }
}

// The limit is inclusive: 8193 bytes fail on size, while 8192 get as far as the parser and fail
// there. The two messages tell the stages apart.
TEST(PublicSigningKey, CapsTheDocumentSizeBeforeParsing) {
  const std::vector<std::uint8_t> huge(8193, 0x30);
  EXPECT_EQ(PublicSigningKey::from_spki_der(huge).error(), CryptoError::invalid_format("public key exceeds size cap"));
  const std::vector<std::uint8_t> at_cap(8192, 0x30);
  EXPECT_EQ(PublicSigningKey::from_spki_der(at_cap).error(),
            CryptoError::invalid_format("not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)"));
}

TEST(PublicSigningKey, RefusesEd25519KeysThatDoNotDecodeToAPoint) {
  // These 12 bytes plus a 32-byte key make the 44-byte SPKI, so each case below changes only the
  // key.
  const auto prefix = unhex("302a300506032b6570032100");
  // y = p (non-canonical), and y = 2, for which x² is not a square.
  const auto y_is_p = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const auto not_square = unhex("0200000000000000000000000000000000000000000000000000000000000000");
  for (const auto& key : {y_is_p, not_square}) {
    EXPECT_EQ(PublicSigningKey::from_spki_der(concat({prefix, key})).error(),
              CryptoError::invalid_format("not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)"));
  }
  // y = 1 with a clear sign bit is the identity's encoding: a point, of small order, which
  // verification (not import) refuses.
  const auto identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  const auto pub = PublicSigningKey::from_spki_der(concat({prefix, identity}));
  ASSERT_TRUE(pub.has_value());
  const Signature sig{};
  EXPECT_EQ(pub->verify(SigningContext::Message, {}, sig).error(), CryptoError::bad_signature());
  // x = 0 with the sign bit set has no encoding.
  auto negative_zero = identity;
  // The encoding is little-endian, so byte 31 is the last and its top bit carries the sign of x.
  negative_zero[31] |= 0x80;
  EXPECT_FALSE(PublicSigningKey::from_spki_der(concat({prefix, negative_zero})).has_value());
}

}  // namespace
}  // namespace tarnwell::crypto::sign
