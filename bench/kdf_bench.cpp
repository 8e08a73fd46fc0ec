// The cost of derive_key next to the bare libargon2 call it wraps, and next to
// libsodium's one-lane Argon2id of the same memory and passes; and a count of threads
// started while deriving, which must stay zero.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sodium.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tarnwell/crypto/kdf.hpp"

namespace {

std::atomic<int> g_threads_started{0};

}  // namespace

// Every pthread_create in the process, libargon2's included, passes through here.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  g_threads_started.fetch_add(1);
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, start, arg);
}

namespace {

using tarnwell::crypto::kdf::KdfParams;

const std::vector<std::uint8_t> k_passphrase{'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e'};
const std::vector<std::uint8_t> k_salt(32, 0x5a);

// Shows the counter is live: one std::thread must register as one start.
bool interposer_counts() {
  const int before = g_threads_started.load();
  std::thread([] {}).join();
  return g_threads_started.load() == before + 1;
}

void derive_key(benchmark::State& state) {
  const KdfParams params = KdfParams::recommended();
  const bool live = interposer_counts();
  const int before = g_threads_started.load();
  for (auto _ : state) {
    auto key = tarnwell::crypto::kdf::derive_key(k_passphrase, k_salt, params);
    benchmark::DoNotOptimize(key);
  }
  state.counters["threads_started"] = g_threads_started.load() - before;
  state.counters["counter_live"] = live ? 1 : 0;
}

void bare_argon2_ctx(benchmark::State& state) {
  const KdfParams params = KdfParams::recommended();
  for (auto _ : state) {
    std::array<std::uint8_t, 32> out{};
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = const_cast<std::uint8_t*>(k_passphrase.data());
    ctx.pwdlen = static_cast<std::uint32_t>(k_passphrase.size());
    ctx.salt = const_cast<std::uint8_t*>(k_salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(k_salt.size());
    ctx.t_cost = params.t_cost;
    ctx.m_cost = params.m_cost_kib;
    ctx.lanes = params.parallelism;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (::argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
      state.SkipWithError("argon2_ctx failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// libsodium computes a single lane only: same memory and passes, p = 1.
void sodium_one_lane(benchmark::State& state) {
  if (::sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  const KdfParams params = KdfParams::recommended();
  for (auto _ : state) {
    std::array<std::uint8_t, 32> out{};
    if (::crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(k_passphrase.data()), k_passphrase.size(),
                        k_salt.data(), params.t_cost, std::size_t{params.m_cost_kib} * 1024,
                        crypto_pwhash_ALG_ARGON2ID13) != 0) {
      state.SkipWithError("crypto_pwhash failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// Repetitions give a spread; run with --benchmark_enable_random_interleaving=true so
// drift in the machine's load hits all three alike.
BENCHMARK(derive_key)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(bare_argon2_ctx)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(sodium_one_lane)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

}  // namespace
