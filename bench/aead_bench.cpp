// Sealing and opening 16 MiB next to libsodium's own XChaCha20-Poly1305 calls, each
// including the allocation of its output; and the stored JSON form of such a blob.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/random.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace {

namespace aead = tarnwell::crypto::aead;
using tarnwell::crypto::Key32;

// Pairs the wrapper's seal and open with the matching raw libsodium calls on one shared random
// plaintext, and times the JSON conversion of a sealed blob in both directions. Keys, and the
// blobs or JSON that the reading side consumes, are made before the timed loop starts. Throughput
// is counted in plaintext bytes throughout, so the six rates can be compared directly.
constexpr std::size_t k_size = 16 * 1024 * 1024;

// Associated data is authenticated but not encrypted: opening must pass the same bytes as sealing,
// or the tag check fails.
const std::vector<std::uint8_t> k_aad{'t', 'a', 'r', 'n', 'w', 'e', 'l', 'l'};

// sodium_init picks the fastest ChaCha20 and Poly1305 code for this processor, as the
// program's main does before any crypto call.
const std::vector<std::uint8_t>& plaintext() {
  // The lambda runs on the first call only; later calls return a reference to the same 16 MiB, so
  // no benchmark copies it.
  static const std::vector<std::uint8_t> p = [] {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (::sodium_init() < 0) {
      std::abort();
    }
    return tarnwell::crypto::keys::random_bytes(k_size);
  }();
  return p;
}

void seal(benchmark::State& state) {
  const Key32 key = tarnwell::crypto::keys::random_key32();
  for (auto _ : state) {
    auto blob = aead::seal(key, k_aad, plaintext());
    benchmark::DoNotOptimize(blob);
  }
  // Ten iterations, for example, report 167,772,160 bytes, which the library divides by the
  // measured time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void sodium_encrypt(benchmark::State& state) {
  const Key32 key = tarnwell::crypto::keys::random_key32();
  std::array<std::uint8_t, 24> nonce{};
  // The nonce is redrawn in each iteration, so the cost of the random bytes is part of the
  // measured time.
  for (auto _ : state) {
    ::randombytes_buf(nonce.data(), nonce.size());
    // Combined mode appends the 16-byte Poly1305 tag to the ciphertext, so the buffer holds
    // 16,777,232 bytes.
    std::vector<std::uint8_t> ct(k_size + 16);
    unsigned long long len = 0;
    ::crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &len, plaintext().data(), k_size, k_aad.data(),
                                                 k_aad.size(), nullptr, nonce.data(), key.bytes().data());
    benchmark::DoNotOptimize(ct);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void open(benchmark::State& state) {
  const Key32 key = tarnwell::crypto::keys::random_key32();
  const auto blob = aead::seal(key, k_aad, plaintext());
  for (auto _ : state) {
    auto opened = aead::open(key, k_aad, *blob);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// The same zeroing buffer type as open returns, so only the wrapper's own cost differs.
void sodium_decrypt(benchmark::State& state) {
  const Key32 key = tarnwell::crypto::keys::random_key32();
  const auto blob = aead::seal(key, k_aad, plaintext());
  for (auto _ : state) {
    // Decryption writes 16 bytes fewer than the ciphertext length, because the tag is checked and
    // not copied out.
    tarnwell::crypto::SecretBytes pt(k_size);
    unsigned long long len = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_decrypt(pt.data(), &len, nullptr, blob->ct.data(), blob->ct.size(),
                                                     k_aad.data(), k_aad.size(), blob->n.data(),
                                                     key.bytes().data()) != 0) {
      state.SkipWithError("decrypt failed");
      // SkipWithError only marks the run as failed; leaving the loop is up to the benchmark.
      break;
    }
    benchmark::DoNotOptimize(pt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void sealed_to_bytes(benchmark::State& state) {
  const auto blob = aead::seal(tarnwell::crypto::keys::random_key32(), k_aad, plaintext());
  for (auto _ : state) {
    auto json = aead::sealed_to_bytes(*blob);
    benchmark::DoNotOptimize(json);
  }
  // The rate counts the sealed plaintext, not the length of the JSON text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

void sealed_from_bytes(benchmark::State& state) {
  const auto json = aead::sealed_to_bytes(*aead::seal(tarnwell::crypto::keys::random_key32(), k_aad, plaintext()));
  for (auto _ : state) {
    auto blob = aead::sealed_from_bytes(json);
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_size));
}

// Repeating a benchmark makes the library print mean, median and standard deviation next to the
// single runs.
BENCHMARK(seal)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(sodium_encrypt)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(open)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(sodium_decrypt)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(sealed_to_bytes)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(sealed_from_bytes)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace
