// Ed25519 against libsodium, the reference: our signatures must be crypto_sign_detached's
// byte for byte, and our verdicts crypto_sign_verify_detached's on every input, including
// the crafted ones where a careless shortcut would part from it (torsion in the key or in
// R, small-order points that satisfy the equation, S + L).
#include "sign_ed25519.hpp"

#include <botan/bigint.h>
#include <botan/numthry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sign_test_support.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::crypto::ed25519 {
namespace {

using test_support::unhex;
using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;

class SodiumEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_GE(::sodium_init(), 0); }
};
[[maybe_unused]] ::testing::Environment* const g_sodium = ::testing::AddGlobalTestEnvironment(new SodiumEnvironment);

std::vector<std::uint8_t> random_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  if (size != 0) {  // an empty vector's data() may be null, which randombytes_buf refuses
    ::randombytes_buf(out.data(), out.size());
  }
  return out;
}

std::vector<std::uint8_t> joined(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool sodium_verifies(const PublicKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> sig) {
  return sig.size() == 64 && ::crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.data()) == 0;
}

sign::Signature sodium_signs(const SecretKey& key, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> sk{};
  PublicKey pk{};
  EXPECT_EQ(::crypto_sign_seed_keypair(pk.data(), sk.data(), key.seed().data()), 0);
  sign::Signature sig{};
  ::crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  return sig;
}

// ---- group arithmetic for building inputs, all through libsodium ----

Point add(const Point& p, const Point& q) {
  Point out{};
  EXPECT_EQ(::crypto_core_ed25519_add(out.data(), p.data(), q.data()), 0);
  return out;
}

Point base_multiple(const Scalar& n) {
  Point out{};
  EXPECT_EQ(::crypto_scalarmult_ed25519_base_noclamp(out.data(), n.data()), 0);
  return out;
}

Scalar random_scalar() {
  Scalar s{};
  ::crypto_core_ed25519_scalar_random(s.data());
  return s;
}

Scalar scalar_of_digest(const Point& r, const Point& a, std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 64> digest{};
  ::crypto_hash_sha512_state state;
  ::crypto_hash_sha512_init(&state);
  ::crypto_hash_sha512_update(&state, r.data(), r.size());
  ::crypto_hash_sha512_update(&state, a.data(), a.size());
  ::crypto_hash_sha512_update(&state, message.data(), message.size());
  ::crypto_hash_sha512_final(&state, digest.data());
  Scalar k{};
  ::crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
  return k;
}

sign::Signature signature_of(const Point& r, const Scalar& s) {
  sign::Signature sig{};
  std::ranges::copy(r, sig.begin());
  std::ranges::copy(s, sig.begin() + 32);
  return sig;
}

constexpr Point k_neutral = {1};

// The eight points of order dividing 8: [i]T for a T of order 8.
std::array<Point, 8> torsion_points() {
  const auto t = unhex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  std::array<Point, 8> out{};
  out[0] = k_neutral;
  std::ranges::copy(t, out[1].begin());
  for (std::size_t i = 2; i < 8; ++i) {
    out[i] = add(out[i - 1], out[1]);
  }
  return out;
}

TEST(Ed25519Torsion, TheTorsionPointsHaveOrderEight) {
  const auto t = torsion_points();
  EXPECT_NE(t[4], k_neutral);
  EXPECT_EQ(add(t[7], t[1]), k_neutral);
}

// ---- decoding ----

// RFC 8032's decoding spelled out: d from its definition, x² = u / v by inversion, then
// Euler's criterion on x².
bool decodes_by_the_book(const Point& key) {
  std::array<std::uint8_t, 32> y_be{};
  std::reverse_copy(key.begin(), key.end(), y_be.begin());
  const bool x_sign = (y_be[0] & 0x80) != 0;
  y_be[0] &= 0x7f;
  const Botan::BigInt p = Botan::BigInt::power_of_2(255) - 19;
  const Botan::BigInt y = Botan::BigInt::decode(y_be.data(), y_be.size());
  if (y >= p) {
    return false;
  }
  const Botan::BigInt d = p - (Botan::BigInt(121665) * Botan::inverse_mod(Botan::BigInt(121666), p)) % p;
  const Botan::BigInt yy = (y * y) % p;
  const Botan::BigInt xx = (((yy + p - 1) % p) * Botan::inverse_mod((d * yy + 1) % p, p)) % p;
  if (xx.is_zero()) {
    return !x_sign;
  }
  return Botan::power_mod(xx, (p - 1) >> 1, p) == 1;
}

TEST(Ed25519Decode, DecodesExactlyWhatTheTextbookDecodingDoes) {
  std::vector<Point> keys;
  const auto torsion = torsion_points();
  keys.insert(keys.end(), torsion.begin(), torsion.end());
  Point with_sign = k_neutral;  // y = 1 is x = 0, which a set sign bit cannot name
  with_sign[31] = 0x80;
  keys.push_back(with_sign);
  Point minus_one{};  // y = p - 1: x = 0 again
  minus_one.fill(0xff);
  minus_one[0] = 0xec;
  minus_one[31] = 0x7f;
  keys.push_back(minus_one);
  minus_one[31] = 0xff;
  keys.push_back(minus_one);
  Point p_itself = minus_one;  // y = p, not canonical
  p_itself[0] = 0xed;
  p_itself[31] = 0x7f;
  keys.push_back(p_itself);
  for (int i = 0; i < 32; ++i) {
    keys.push_back(base_multiple(random_scalar()));
  }
  for (int i = 0; i < 1000; ++i) {
    Point key{};
    ::randombytes_buf(key.data(), key.size());
    keys.push_back(key);
  }
  int decoded = 0;
  for (const Point& key : keys) {
    const bool expected = decodes_by_the_book(key);
    decoded += expected ? 1 : 0;
    EXPECT_EQ(decodes_to_point(key), expected) << ::testing::PrintToString(key);
  }
  // About half of all encodings decode: both verdicts were exercised.
  EXPECT_GT(decoded, 400);
  EXPECT_LT(decoded, static_cast<int>(keys.size()) - 400);
}

// ---- signing ----

TEST(Ed25519Sign, SignaturesAreLibsodiumsByteForByteForEveryLengthAndSplit) {
  // Around the 128-byte block of SHA-512 (111/112 is where the length no longer fits the
  // last block), a few KiB and a few MiB; each split in two pieces at several places, the
  // way the framing and the payload arrive.
  const std::vector<std::size_t> lengths = {0, 1, 2, 63, 64, 110, 111, 112, 113, 127, 128, 129,
                                            239, 240, 255, 256, 257, 4099, (3U << 20) + 5};
  for (const std::size_t length : lengths) {
    const SecretKey key = SecretKey::generate();
    const auto message = random_bytes(length);
    const sign::Signature expected = sodium_signs(key, message);
    for (const std::size_t split : {std::size_t{0}, length / 2, length > 0 ? length - 1 : 0, length}) {
      SCOPED_TRACE("length " + std::to_string(length) + " split " + std::to_string(split));
      const std::span<const std::uint8_t> all(message);
      EXPECT_EQ(key.sign(all.first(split), all.subspan(split)), expected);
    }
    EXPECT_TRUE(verify(key.public_key(), {}, message, expected));
  }
}

TEST(Ed25519Sign, ManyRandomKeysAndShortMessagesMatchLibsodium) {
  for (int i = 0; i < 500; ++i) {
    const SecretKey key = SecretKey::generate();
    const auto prefix = random_bytes(static_cast<std::size_t>(i % 41));
    const auto message = random_bytes(static_cast<std::size_t>(i % 300));
    ASSERT_EQ(key.sign(prefix, message), sodium_signs(key, joined(prefix, message))) << "case " << i;
  }
}

TEST(Ed25519Sign, OneHundredTwentyEightMebibytesMatchLibsodium) {
  const SecretKey key = SecretKey::generate();
  // A framing-sized prefix and the largest payload, in one buffer so that libsodium can be
  // handed the whole without a copy.
  constexpr std::size_t k_prefix = 24;
  std::vector<std::uint8_t> message(k_prefix + (std::size_t{128} << 20));
  for (std::size_t i = 0; i < message.size(); ++i) {
    message[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
  }
  const std::span<const std::uint8_t> all(message);
  const sign::Signature ours = key.sign(all.first(k_prefix), all.subspan(k_prefix));
  EXPECT_EQ(ours, sodium_signs(key, message));
  EXPECT_TRUE(verify(key.public_key(), all.first(k_prefix), all.subspan(k_prefix), ours));
  message[message.size() / 2] ^= 1;
  EXPECT_FALSE(verify(key.public_key(), {}, message, ours));
}

// ---- verification ----

// Our verdict next to libsodium's: over the message given whole, and in pieces of `piece`
// bytes by each path (short messages would otherwise never reach the composed check).
void expect_same_verdict(const PublicKey& key, std::span<const std::uint8_t> message,
                         std::span<const std::uint8_t> sig, const std::string& what, std::size_t piece = 7) {
  const bool reference = sodium_verifies(key, message, sig);
  EXPECT_EQ(verify(key, {}, message, sig), reference) << what;
  for (const VerifyPath path : {VerifyPath::BySize, VerifyPath::Composed}) {
    Verifier pieces(key, sig, path);
    for (std::size_t at = 0; at < message.size(); at += piece) {
      pieces.update(message.subspan(at, std::min(piece, message.size() - at)));
    }
    EXPECT_EQ(std::move(pieces).finish(), reference)
        << what << (path == VerifyPath::Composed ? " (composed, in pieces)" : " (in pieces)");
  }
}

TEST(Ed25519Verify, MessagesAroundTheHeldSizeAreJudgedAsLibsodiumDoesInAnyPieces) {
  // Up to the held size libsodium's own verification judges the kept message; past it the
  // composed check must take over with what was kept so far.
  for (const std::size_t length : {k_held_message_bytes - 1, k_held_message_bytes, k_held_message_bytes + 1,
                                   3 * k_held_message_bytes}) {
    const SecretKey key = SecretKey::generate();
    const auto message = random_bytes(length);
    const sign::Signature sig = key.sign({}, message);
    sign::Signature flipped = sig;
    flipped[5] ^= 0x20;
    for (const std::size_t piece : {std::size_t{1000}, k_held_message_bytes, length}) {
      const std::string what = "length " + std::to_string(length) + " pieces " + std::to_string(piece);
      EXPECT_TRUE(sodium_verifies(key.public_key(), message, sig)) << what;
      expect_same_verdict(key.public_key(), message, sig, what, piece);
      expect_same_verdict(key.public_key(), message, flipped, what + " flipped", piece);
    }
  }
}

TEST(Ed25519Verify, EveryFlippedBitOfSignatureKeyOrMessageIsJudgedAsLibsodiumDoes) {
  const SecretKey key = SecretKey::generate();
  const auto message = random_bytes(200);
  const sign::Signature sig = key.sign({}, message);
  const PublicKey pk = key.public_key();
  expect_same_verdict(pk, message, sig, "unchanged");
  for (std::size_t bit = 0; bit < 512; ++bit) {
    sign::Signature flipped = sig;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    expect_same_verdict(pk, message, flipped, "signature bit " + std::to_string(bit));
  }
  for (std::size_t bit = 0; bit < 256; ++bit) {
    PublicKey flipped = pk;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    expect_same_verdict(flipped, message, sig, "key bit " + std::to_string(bit));
  }
  for (std::size_t bit = 0; bit < 8 * message.size(); bit += 13) {
    auto flipped = message;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    expect_same_verdict(pk, flipped, sig, "message bit " + std::to_string(bit));
  }
  std::vector<std::uint8_t> longer(sig.begin(), sig.end());
  longer.push_back(0);
  for (const std::size_t length : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
    expect_same_verdict(pk, message, std::span<const std::uint8_t>(longer).first(length),
                        "signature of " + std::to_string(length) + " bytes");
  }
}

TEST(Ed25519Verify, RefusesSPlusLWhichLibsodiumRefusesThoughTheEquationHolds) {
  const SecretKey key = SecretKey::generate();
  const auto message = random_bytes(50);
  sign::Signature sig = key.sign({}, message);
  // S + L, as 256-bit little-endian numbers: S < L < 2^253, so no carry leaves the top byte.
  const auto order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0U);
  EXPECT_FALSE(sodium_verifies(key.public_key(), message, sig));
  expect_same_verdict(key.public_key(), message, sig, "S + L");
}

TEST(Ed25519Verify, SignaturesWithSZeroOrKeysWithTorsionAreJudgedAsLibsodiumDoes) {
  // A = [a]B + T for each torsion point T, R = [r]B + T' for a random torsion point T',
  // S = r + k·a. libsodium multiplies the whole key, so it accepts exactly when
  // [k]T = -T'; a verifier that cleared the torsion (or refused such keys) would differ.
  const auto torsion = torsion_points();
  int accepted = 0;
  int refused = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    for (int trial = 0; trial < 40; ++trial) {
      const Scalar a = random_scalar();
      const Point key = add(base_multiple(a), torsion[j]);
      const Scalar r = random_scalar();
      const Point big_r = add(base_multiple(r), torsion[static_cast<std::size_t>(trial) % 8]);
      const auto message = random_bytes(static_cast<std::size_t>(trial));
      const Scalar k = scalar_of_digest(big_r, key, message);
      Scalar s{};
      ::crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
      ::crypto_core_ed25519_scalar_add(s.data(), s.data(), r.data());
      const sign::Signature sig = signature_of(big_r, s);
      const bool reference = sodium_verifies(key, message, sig);
      (reference ? accepted : refused) += 1;
      expect_same_verdict(key, message, sig, "torsion " + std::to_string(j) + " trial " + std::to_string(trial));
    }
  }
  // Both verdicts occur (about one in eight is accepted), so the comparison above means
  // something.
  EXPECT_GT(accepted, 15);
  EXPECT_GT(refused, 150);

  // S = 0 makes [S]B the neutral element, which libsodium's base multiplication refuses to
  // return; the verdict must still be the reference's.
  const SecretKey signer = SecretKey::generate();
  const auto message = random_bytes(10);
  sign::Signature zero_s = signer.sign({}, message);
  std::fill(zero_s.begin() + 32, zero_s.end(), 0);
  expect_same_verdict(signer.public_key(), message, zero_s, "S = 0");
}

TEST(Ed25519Verify, SmallOrderRAndKeysAreRefusedEvenWhenTheEquationHolds) {
  const auto torsion = torsion_points();
  // R of small order: A = [a]B + T1, S = k·a, so [S]B - [k]A = -[k]T1; take R = [i]T1 and
  // keep the messages where i = -k mod 8.
  int crafted_r = 0;
  for (int trial = 0; crafted_r < 6 && trial < 400; ++trial) {
    const Scalar a = random_scalar();
    const Point key = add(base_multiple(a), torsion[1]);
    const std::size_t i = static_cast<std::size_t>(trial) % 8;
    const auto message = random_bytes(16);
    const Scalar k = scalar_of_digest(torsion[i], key, message);
    if ((8 - (k[0] & 7U)) % 8 != i) {
      continue;
    }
    Scalar s{};
    ::crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    sign::Signature sig = signature_of(torsion[i], s);
    ++crafted_r;
    EXPECT_FALSE(sodium_verifies(key, message, sig));
    expect_same_verdict(key, message, sig, "small-order R " + std::to_string(i));
    sig[31] ^= 0x80;  // the same point's other sign: also on libsodium's list
    expect_same_verdict(key, message, sig, "small-order R with sign bit " + std::to_string(i));
  }
  EXPECT_EQ(crafted_r, 6);

  // A key of small order: A = [j]T1, R = [r]B + [i]T1, S = r, so [S]B - [k]A = [r]B - [k·j]T1;
  // keep the messages where i = -k·j mod 8.
  int crafted_a = 0;
  for (int trial = 0; crafted_a < 6 && trial < 400; ++trial) {
    const std::size_t j = 1 + static_cast<std::size_t>(trial) % 7;
    const std::size_t i = static_cast<std::size_t>(trial / 7) % 8;
    const Scalar r = random_scalar();
    const Point big_r = add(base_multiple(r), torsion[i]);
    const auto message = random_bytes(16);
    const Scalar k = scalar_of_digest(big_r, torsion[j], message);
    if ((8 - ((k[0] & 7U) * j) % 8) % 8 != i) {
      continue;
    }
    ++crafted_a;
    const sign::Signature sig = signature_of(big_r, r);
    EXPECT_FALSE(sodium_verifies(torsion[j], message, sig));
    expect_same_verdict(torsion[j], message, sig, "small-order key " + std::to_string(j));
  }
  EXPECT_EQ(crafted_a, 6);
}

TEST(Ed25519Verify, KeysThatAreNotCanonicalOrDoNotDecodeAreRefused) {
  const auto message = random_bytes(5);
  const sign::Signature sig = SecretKey::generate().sign({}, message);
  // y = p + 2 .. p + 18 (non-canonical), and random encodings, about half of which decode.
  for (std::uint8_t low = 0xef; low != 0x00; ++low) {
    Point key{};
    key.fill(0xff);
    key[0] = low;
    key[31] = 0x7f;
    expect_same_verdict(key, message, sig, "non-canonical y");
  }
  for (int i = 0; i < 64; ++i) {
    Point key{};
    ::randombytes_buf(key.data(), key.size());
    expect_same_verdict(key, message, sig, "random key " + std::to_string(i));
  }
}

TEST(Ed25519Verify, WycheproofVerdictsAreLibsodiumsAndTheFilesExpectedResults) {
  const nlohmann::json doc = nlohmann::json::parse(test_support::read_vector("wycheproof/ed25519_test.json"));
  int cases = 0;
  int disagreements_with_file = 0;
  for (const auto& group : doc.at("testGroups")) {
    const auto pk_bytes = unhex(group.at("publicKey").at("pk").get<std::string>());
    ASSERT_EQ(pk_bytes.size(), 32U);
    PublicKey pk{};
    std::ranges::copy(pk_bytes, pk.begin());
    for (const auto& t : group.at("tests")) {
      const auto message = unhex(t.at("msg").get<std::string>());
      const auto sig = unhex(t.at("sig").get<std::string>());
      const std::string what = "tcId " + std::to_string(t.at("tcId").get<int>()) + ": " +
                               t.at("comment").get<std::string>();
      const bool reference = sodium_verifies(pk, message, sig);
      expect_same_verdict(pk, message, sig, what);
      const bool expected_valid = t.at("result").get<std::string>() == "valid";
      disagreements_with_file += reference == expected_valid ? 0 : 1;
      EXPECT_EQ(verify(pk, {}, message, sig), expected_valid) << what;
      ++cases;
    }
  }
  EXPECT_EQ(cases, 150);
  EXPECT_EQ(disagreements_with_file, 0);
}

}  // namespace
}  // namespace tarnwell::crypto::ed25519
