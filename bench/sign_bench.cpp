// Sign and verify of 1 KiB, 16 MiB and 128 MiB payloads through our framing, next to the
// raw libsodium / Botan calls on the same framed bytes (for Ed25519 these are the whole of
// libsodium's signing and verification, with its portable SHA-512), the streaming verifier
// fed 1 MiB at a time, and the hashes underneath: SHA-512 as we compute it and as libsodium
// does, SHA-256 as Botan and OpenSSL do.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/hash.h>
#include <botan/pubkey.h>

// SHA256() is the 1.1.1 interface; see src/crypto/sha512.cpp.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "botan_rng.hpp"
#include "p256.hpp"
#include "sha512.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace {

using tarnwell::crypto::KeyAlgorithm;
using tarnwell::crypto::sign::PublicSigningKey;
using tarnwell::crypto::sign::SigningContext;
using tarnwell::crypto::sign::SigningKeypair;

// Measures signing, verification, framing and hashing over payloads of chosen sizes, for Ed25519
// and ECDSA P-256. The wrapper benchmarks start from the bare payload, while the raw ones start
// from bytes that framed_of has already framed outside the timed loop, so the gap between them
// includes framing, which is also timed alone. Keys, payloads and the signatures to be verified
// are made before timing begins. A failed setup step in the shared helpers aborts the process, so
// no figures are printed for work that never ran.
constexpr SigningContext k_context = SigningContext::File;

// Fills the payload with a fixed pattern, so runs are repeatable and need no random source. Byte i
// is (31 * i + 7) mod 256: index 0 gives 7, index 1 gives 38, and index 9 gives 286 - 256 = 30.
std::vector<std::uint8_t> payload_of(std::int64_t size) {
  std::vector<std::uint8_t> payload(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return payload;
}

// Initialises libsodium before generating, whichever algorithm is asked for. Repeated calls are
// harmless, since sodium_init returns 1 when already done.
SigningKeypair keypair(KeyAlgorithm algorithm) {
  if (::sodium_init() < 0) {
    std::abort();
  }
  auto pair = SigningKeypair::generate(algorithm);
  if (!pair) {
    std::abort();
  }
  return std::move(*pair);
}

// Gives the raw benchmarks the message under the same context constant that the wrapper benchmarks
// pass to sign and verify.
std::vector<std::uint8_t> framed_of(const std::vector<std::uint8_t>& payload) {
  auto framed = tarnwell::crypto::sign::frame_message(k_context, payload);
  if (!framed) {
    std::abort();
  }
  return std::move(*framed);
}

// Reads the payload size from the first benchmark argument, so it may be called only from
// benchmarks registered with Arg. Three iterations at 16 MiB report 50,331,648 bytes.
void set_bytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * state.range(0)); }

// ---- ours ----

// Reading a stored public key, as every verification by key does once per process.
void BM_PublicKeyFromSpki(benchmark::State& state, KeyAlgorithm algorithm) {
  const SigningKeypair pair = keypair(algorithm);
  const auto der = pair.public_key().to_spki_der();
  if (!der) {
    std::abort();
  }
  // Only the parsing is timed. No byte rate is set, because this benchmark is registered without a
  // size argument.
  for (auto _ : state) {
    auto key = PublicSigningKey::from_spki_der(*der);
    benchmark::DoNotOptimize(key);
  }
}

void BM_Sign(benchmark::State& state, KeyAlgorithm algorithm) {
  const SigningKeypair pair = keypair(algorithm);
  const auto payload = payload_of(state.range(0));
  for (auto _ : state) {
    auto sig = pair.sign(k_context, payload);
    benchmark::DoNotOptimize(sig);
  }
  set_bytes(state);
}

void BM_Verify(benchmark::State& state, KeyAlgorithm algorithm) {
  const SigningKeypair pair = keypair(algorithm);
  const PublicSigningKey pub = pair.public_key();
  const auto payload = payload_of(state.range(0));
  // Signed once, outside the timing. The context and payload must match those given to verify
  // below, or verification fails.
  const auto sig = pair.sign(k_context, payload);
  for (auto _ : state) {
    auto ok = pub.verify(k_context, payload, *sig);
    if (!ok) {
      state.SkipWithError("verification failed");
    }
    benchmark::DoNotOptimize(ok);
  }
  set_bytes(state);
}

void BM_StreamingVerify(benchmark::State& state, KeyAlgorithm algorithm) {
  const SigningKeypair pair = keypair(algorithm);
  const PublicSigningKey pub = pair.public_key();
  const auto payload = payload_of(state.range(0));
  const auto sig = pair.sign(k_context, payload);
  // One MiB per update, so the 128 MiB payload goes through in 128 pieces.
  constexpr std::size_t k_piece = std::size_t{1} << 20;
  for (auto _ : state) {
    // finish consumes the verifier, so each iteration begins a new one and its setup is part of
    // the measured time.
    auto verifier = pub.begin_verify(k_context, *sig);
    for (std::size_t at = 0; at < payload.size(); at += k_piece) {
      // The min shortens the last piece when the size is not a multiple of k_piece: 2.5 MiB would
      // go in as 1, 1 and 0.5 MiB. The verdict is read from finish alone.
      std::ignore = verifier.update(std::span(payload).subspan(at, std::min(k_piece, payload.size() - at)));
    }
    auto ok = std::move(verifier).finish();
    if (!ok) {
      state.SkipWithError("verification failed");
    }
    benchmark::DoNotOptimize(ok);
  }
  set_bytes(state);
}

// Times the step that the raw benchmarks leave out, including the allocation of the framed copy.
void BM_FrameMessage(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  for (auto _ : state) {
    auto framed = tarnwell::crypto::sign::frame_message(k_context, payload);
    benchmark::DoNotOptimize(framed);
  }
  set_bytes(state);
}

// ---- raw libsodium on the already framed bytes ----

void BM_RawSodiumEd25519Sign(benchmark::State& state) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  // The short circuit keeps key generation from running if the library could not be initialised.
  if (::sodium_init() < 0 || ::crypto_sign_keypair(pk.data(), sk.data()) != 0) {
    std::abort();
  }
  const auto framed = framed_of(payload_of(state.range(0)));
  // A detached Ed25519 signature always has 64 bytes, so the call below passes nullptr for the
  // length output.
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  for (auto _ : state) {
    ::crypto_sign_detached(sig.data(), nullptr, framed.data(), framed.size(), sk.data());
    benchmark::DoNotOptimize(sig);
  }
  set_bytes(state);
}

void BM_RawSodiumEd25519Verify(benchmark::State& state) {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  if (::sodium_init() < 0 || ::crypto_sign_keypair(pk.data(), sk.data()) != 0) {
    std::abort();
  }
  const auto framed = framed_of(payload_of(state.range(0)));
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  ::crypto_sign_detached(sig.data(), nullptr, framed.data(), framed.size(), sk.data());
  for (auto _ : state) {
    // Returns 0 for a valid signature and -1 otherwise.
    const int rc = ::crypto_sign_verify_detached(sig.data(), framed.data(), framed.size(), pk.data());
    if (rc != 0) {
      state.SkipWithError("verification failed");
    }
    benchmark::DoNotOptimize(rc);
  }
  set_bytes(state);
}

// ---- the hashes ----

void BM_Sha512Ours(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  std::array<std::uint8_t, 64> digest{};
  for (auto _ : state) {
    // A new hasher for every digest, so its construction is timed too, as the one-shot libsodium
    // call also sets up its own state.
    tarnwell::crypto::sha512::Hasher hasher;
    hasher.update(payload);
    hasher.finish(digest);
    benchmark::DoNotOptimize(digest);
  }
  set_bytes(state);
}

void BM_Sha512Sodium(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  std::array<std::uint8_t, 64> digest{};
  for (auto _ : state) {
    ::crypto_hash_sha512(digest.data(), payload.data(), payload.size());
    benchmark::DoNotOptimize(digest);
  }
  set_bytes(state);
}

void BM_Sha256Botan(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  // Created once, outside the timing; create_or_throw throws rather than returning null if no
  // SHA-256 is available.
  const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
  std::array<std::uint8_t, 32> digest{};
  for (auto _ : state) {
    hash->update(payload.data(), payload.size());
    // final also resets the object, so the next iteration starts a fresh hash with the same
    // instance.
    hash->final(digest.data());
    benchmark::DoNotOptimize(digest);
  }
  // Shows in the output which of Botan's implementations was measured.
  state.SetLabel(hash->provider());
  set_bytes(state);
}

// The one-shot call initialises, hashes and finalises in each iteration, whereas the Botan
// benchmark reuses one object.
void BM_Sha256OpenSsl(benchmark::State& state) {
  const auto payload = payload_of(state.range(0));
  std::array<std::uint8_t, 32> digest{};
  for (auto _ : state) {
    ::SHA256(payload.data(), payload.size(), digest.data());
    benchmark::DoNotOptimize(digest);
  }
  set_bytes(state);
}

// ---- raw Botan on the already framed bytes ----

void BM_RawBotanEcdsaSign(benchmark::State& state) {
  tarnwell::crypto::OsRng rng;
  const Botan::EC_Group group("secp256r1");
  const Botan::ECDSA_PrivateKey key(rng, group);
  const auto framed = framed_of(payload_of(state.range(0)));
  for (auto _ : state) {
    // The signer is built inside the loop, so its setup counts towards every signature.
    // EMSA1(SHA-256) hashes the framed bytes, and IEEE_1363 yields r and s at fixed width, 64
    // bytes for P-256, instead of DER.
    Botan::PK_Signer signer(key, rng, "EMSA1(SHA-256)", Botan::IEEE_1363);
    auto sig = signer.sign_message(framed, rng);
    benchmark::DoNotOptimize(sig);
  }
  set_bytes(state);
}

void BM_RawBotanEcdsaVerify(benchmark::State& state) {
  tarnwell::crypto::OsRng rng;
  const Botan::EC_Group group("secp256r1");
  const Botan::ECDSA_PrivateKey key(rng, group);
  // Built from the public point alone, so verification works without the private key object.
  const Botan::ECDSA_PublicKey pub(group, key.public_point());
  const auto framed = framed_of(payload_of(state.range(0)));
  Botan::PK_Signer signer(key, rng, "EMSA1(SHA-256)", Botan::IEEE_1363);
  const auto sig = signer.sign_message(framed, rng);
  for (auto _ : state) {
    // The padding and signature format must equal those of the signer above, or a good signature
    // is rejected. As with signing, constructing the verifier is part of the timing.
    Botan::PK_Verifier verifier(pub, "EMSA1(SHA-256)", Botan::IEEE_1363);
    const bool ok = verifier.verify_message(framed, sig);
    if (!ok) {
      state.SkipWithError("verification failed");
    }
    benchmark::DoNotOptimize(ok);
  }
  set_bytes(state);
}

// At 1 KiB the elliptic curve arithmetic dominates; at the larger sizes nearly all the time goes
// into hashing the message.
constexpr std::int64_t k_small = 1024;
constexpr std::int64_t k_large = 16 * 1024 * 1024;
constexpr std::int64_t k_cap = 128 * 1024 * 1024;

// The captured name becomes part of the benchmark's name, as in BM_Sign/ed25519/1024, which is
// what a filter on the command line matches.
BENCHMARK_CAPTURE(BM_PublicKeyFromSpki, ed25519, KeyAlgorithm::Ed25519)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PublicKeyFromSpki, ecdsa_p256, KeyAlgorithm::EcdsaP256)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sign, ed25519, KeyAlgorithm::Ed25519)
    ->Arg(k_small)->Arg(k_large)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSodiumEd25519Sign)->Arg(k_small)->Arg(k_large)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Verify, ed25519, KeyAlgorithm::Ed25519)
    ->Arg(k_small)->Arg(k_large)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
// Run at the largest size only, to be read against the BM_Verify row for the same 128 MiB.
BENCHMARK_CAPTURE(BM_StreamingVerify, ed25519, KeyAlgorithm::Ed25519)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSodiumEd25519Verify)->Arg(k_small)->Arg(k_large)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
// The hashes run at 16 MiB to match the k_large rows. Ed25519 signing hashes the message twice and
// verification once, so expect about two and one times the SHA-512 figure there; ECDSA hashes it
// once in either direction.
BENCHMARK(BM_Sha512Ours)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha512Sodium)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Sign, ecdsa_p256, KeyAlgorithm::EcdsaP256)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawBotanEcdsaSign)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Verify, ecdsa_p256, KeyAlgorithm::EcdsaP256)
    ->Arg(k_small)->Arg(k_large)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StreamingVerify, ecdsa_p256, KeyAlgorithm::EcdsaP256)->Arg(k_cap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawBotanEcdsaVerify)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256Botan)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sha256OpenSsl)->Arg(k_large)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameMessage)->Arg(k_small)->Arg(k_large)->Unit(benchmark::kMicrosecond);

}  // namespace
