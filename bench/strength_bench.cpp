// The cost of a zxcvbn score: passphrases of 12, 32, 64 and 128 characters, made of words or
// of random characters; the first score in a fresh process, which must stay under 20 ms
// with everything it needs to set up; and the cost curve from 256 bytes to 1 MiB, which
// must stay under 1 s, for random letters and digits, repeated words, and the costliest
// kind found so far: a random block of digits written twice (dates start everywhere,
// keypad walks and squares are everywhere, and the block is scored again as the repeat's
// base).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnwell/strength/zxcvbn.hpp"

namespace {

constexpr std::string_view k_words =
    "correct-horse-battery-staple-Tr0ub4dor&3-lantern-quietly-1987-orbit-"
    "velvet_crayon.summer!harbour-zxcvbn-Qwerty12-mellow-granite-ostrich-"
    "paperclip-sunset-99-cobalt-marmalade-whisper-falcon-jigsaw-tundra-";

constexpr std::string_view k_random =
    "k9#Vq2!mZ@x7Lp$3Wd^8Rt&1Ny*6Hb(0Gc)5Fs_4Ej+9Ua=2Oi-7Ym[3Xn]8Kw{1Ql}6Pz;5Ro:0Ts"
    "'9Uv,4Iw.3Ex/2Rq?1Tp<7Yo>6Ul~5Ik`4Jh|3Gf\\2Dd\"1Sa8Aq7Zw6Xe5Cr4Vt3By2Nu1Mi0";

// SplitMix64, so that every run scores the same text.
std::string random_from(std::string_view alphabet, std::size_t length) {
  std::uint64_t state = 2026;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    out.push_back(alphabet[(z ^ (z >> 31)) % alphabet.size()]);
  }
  return out;
}

std::string passphrase(std::string_view source, std::size_t length) {
  std::string out;
  while (out.size() < length) {
    out.append(source.substr(0, length - out.size()));
  }
  return out;
}

// Runs first so that this process has not touched the estimator before: each iteration
// forks a child that scores once and reports how long that took, page faults included.
void BM_FirstScoreInProcess(benchmark::State& state) {
  const std::string text = passphrase(k_words, 32);
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t child = fork();
    if (child == 0) {
      const auto start = std::chrono::steady_clock::now();
      const int score = tarnwell::strength::passphrase_score(text);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() + score * 0;
      [[maybe_unused]] const ssize_t written = write(fds[1], &ns, sizeof ns);
      _exit(0);
    }
    close(fds[1]);
    std::int64_t ns = -1;
    const ssize_t got = read(fds[0], &ns, sizeof ns);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof ns) || ns < 0) {
      state.SkipWithError("the child did not report");
      return;
    }
    state.SetIterationTime(static_cast<double>(ns) * 1e-9);
  }
}
BENCHMARK(BM_FirstScoreInProcess)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_ScoreWords(benchmark::State& state) {
  const std::string text = passphrase(k_words, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwell::strength::passphrase_score(text));
  }
}
BENCHMARK(BM_ScoreWords)->Arg(12)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_ScoreRandomCharacters(benchmark::State& state) {
  const std::string text = passphrase(k_random, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwell::strength::passphrase_score(text));
  }
}
BENCHMARK(BM_ScoreRandomCharacters)->Arg(12)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

// The cost curve, in bytes of UTF-8 (all ASCII here).
void curve(benchmark::internal::Benchmark* b) {
  for (const std::int64_t length : {256, 1024, 2048, 4096, 16384, 65536, 1048576}) {
    b->Arg(length);
  }
  b->Unit(benchmark::kMillisecond);
}

void score_curve(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwell::strength::passphrase_score(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_CurveRandomLettersAndDigits(benchmark::State& state) {
  score_curve(state, random_from("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                 static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CurveRandomLettersAndDigits)->Apply(curve);

void BM_CurveRepeatedWords(benchmark::State& state) {
  score_curve(state, passphrase(k_words, static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CurveRepeatedWords)->Apply(curve);

void BM_CurveDigitBlockTwice(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const std::string block = random_from("0123456789", length / 2);
  score_curve(state, block + block);
}
BENCHMARK(BM_CurveDigitBlockTwice)->Apply(curve);

}  // namespace
