// The cost of derive_key (our Argon2id: four lanes in lockstep on one thread) next to
// libargon2 doing the same work on one thread and libsodium's one-lane Argon2id of the
// same memory and passes; each of our compression kernels alone; a side-by-side run
// that alternates ours and libsodium's and reports the ratio of their medians; and a
// count of threads started while deriving, which must stay zero.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "argon2id.hpp"
#include "blamka.hpp"
#include "kdf_internal.hpp"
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

using tarnwell::crypto::argon2::Kernel;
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

bool ours(Kernel kernel, std::array<std::uint8_t, 32>& out) {
  const KdfParams params = KdfParams::recommended();
  return tarnwell::crypto::argon2::argon2id({.password = k_passphrase,
                                             .salt = k_salt,
                                             .secret = {},
                                             .associated_data = {},
                                             .m_cost_kib = params.m_cost_kib,
                                             .t_cost = params.t_cost,
                                             .lanes = params.parallelism},
                                            out, kernel);
}

// One compression kernel under the same fill, to show what the vector code is worth.
void ours_with_kernel(benchmark::State& state) {
  const auto kernel = static_cast<Kernel>(state.range(0));
  if (!tarnwell::crypto::argon2::kernel_supported(kernel)) {
    state.SkipWithError("this processor cannot run the kernel");
    return;
  }
  for (auto _ : state) {
    std::array<std::uint8_t, 32> out{};
    if (!ours(kernel, out)) {
      state.SkipWithError("derivation failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// One compression on blocks that stay in L1: the compute floor of a derivation, which
// makes 393,216 of them at the recommended cost.
void compress_in_cache(benchmark::State& state) {
  using tarnwell::crypto::argon2::Block;
  using tarnwell::crypto::argon2::Into;
  const auto kernel = static_cast<Kernel>(state.range(0));
  if (!tarnwell::crypto::argon2::kernel_supported(kernel)) {
    state.SkipWithError("this processor cannot run the kernel");
    return;
  }
  const auto compress = tarnwell::crypto::argon2::compress_function(kernel);
  std::vector<Block> blocks(4);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t w = 0; w < tarnwell::crypto::argon2::k_block_words; ++w) {
      blocks[i].words[w] = (i + 1) * 0x9E37'79B9'7F4A'7C15ULL * (w + 1);
    }
  }
  for (auto _ : state) {
    compress(blocks[2], blocks[0], blocks[1], Into::XorWithOld, blocks[3]);
    std::swap(blocks[0], blocks[2]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

bool libargon2(std::array<std::uint8_t, 32>& out) {
  const KdfParams params = KdfParams::recommended();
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
  return ::argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

void bare_argon2_ctx(benchmark::State& state) {
  for (auto _ : state) {
    std::array<std::uint8_t, 32> out{};
    if (!libargon2(out)) {
      state.SkipWithError("argon2_ctx failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// libsodium computes a single lane only: same memory and passes, p = 1.
bool sodium(std::array<std::uint8_t, 32>& out) {
  const KdfParams params = KdfParams::recommended();
  return ::sodium_init() >= 0 &&
         ::crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(k_passphrase.data()),
                         k_passphrase.size(), k_salt.data(), params.t_cost, std::size_t{params.m_cost_kib} * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

void sodium_one_lane(benchmark::State& state) {
  for (auto _ : state) {
    std::array<std::uint8_t, 32> out{};
    if (!sodium(out)) {
      state.SkipWithError("crypto_pwhash failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

struct Timing {
  double wall_ms;
  double cpu_ms;
};

template <class F>
Timing timed(F f) {
  timespec cpu0{};
  timespec cpu1{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
  const auto wall0 = std::chrono::steady_clock::now();
  f();
  const auto wall1 = std::chrono::steady_clock::now();
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
  const double cpu_ns = double(cpu1.tv_sec - cpu0.tv_sec) * 1e9 + double(cpu1.tv_nsec - cpu0.tv_nsec);
  return {std::chrono::duration<double, std::milli>(wall1 - wall0).count(), cpu_ns / 1e6};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Ours (four lanes, one thread) and libsodium's one lane, alternated in one run with the
// order swapped each round, so drift in the machine's load hits both alike. The goal is
// ours at most 1.3 times libsodium's.
void ours_vs_sodium(benchmark::State& state) {
  std::vector<double> ours_wall, ours_cpu, sodium_wall, sodium_cpu;
  bool flip = false;
  for (auto _ : state) {
    std::array<std::uint8_t, 32> out{};
    const auto run_ours = [&] {
      const Timing t = timed([&] { benchmark::DoNotOptimize(ours(tarnwell::crypto::argon2::fastest_kernel(), out)); });
      ours_wall.push_back(t.wall_ms);
      ours_cpu.push_back(t.cpu_ms);
    };
    const auto run_sodium = [&] {
      const Timing t = timed([&] { benchmark::DoNotOptimize(sodium(out)); });
      sodium_wall.push_back(t.wall_ms);
      sodium_cpu.push_back(t.cpu_ms);
    };
    if (flip) {
      run_sodium();
      run_ours();
    } else {
      run_ours();
      run_sodium();
    }
    flip = !flip;
  }
  state.counters["ours_ms"] = median(ours_wall);
  state.counters["sodium_ms"] = median(sodium_wall);
  state.counters["ratio"] = median(ours_wall) / median(sodium_wall);
  state.counters["cpu_ratio"] = median(ours_cpu) / median(sodium_cpu);
  state.counters["goal_1_3_held"] = median(ours_wall) / median(sodium_wall) <= 1.3 ? 1 : 0;
}

// Repetitions give a spread; run with --benchmark_enable_random_interleaving=true so
// drift in the machine's load hits all of them alike.
BENCHMARK(derive_key)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(ours_with_kernel)
    ->ArgName("kernel")
    ->Arg(static_cast<int>(Kernel::Portable))
    ->Arg(static_cast<int>(Kernel::Avx2))
    ->Arg(static_cast<int>(Kernel::Avx512))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(compress_in_cache)
    ->ArgName("kernel")
    ->Arg(static_cast<int>(Kernel::Portable))
    ->Arg(static_cast<int>(Kernel::Avx2))
    ->Arg(static_cast<int>(Kernel::Avx512))
    ->Unit(benchmark::kNanosecond);
BENCHMARK(bare_argon2_ctx)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(sodium_one_lane)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(ours_vs_sodium)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
