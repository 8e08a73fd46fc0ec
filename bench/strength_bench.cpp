// The cost of a zxcvbn score: passphrases of 12, 32 and 128 characters, made of words or
// of random characters, and the first score in a fresh process, which must stay under
// 20 ms with everything it needs to set up.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
BENCHMARK(BM_ScoreWords)->Arg(12)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_ScoreRandomCharacters(benchmark::State& state) {
  const std::string text = passphrase(k_random, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnwell::strength::passphrase_score(text));
  }
}
BENCHMARK(BM_ScoreRandomCharacters)->Arg(12)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
