// Repeat matches: a block written two or more times in a row, priced as the guesses of the
// block itself times the number of copies. The search follows the reference's regular
// expressions /(.+)\1+/ and /(.+?)\1+/: from each start, the longest and the shortest block
// that is followed by a copy; the longer of the two runs wins.
#include <cstddef>

#include "matching.hpp"
#include "scoring.hpp"

namespace tarnwell::strength {

namespace {

bool same(TextView s, std::size_t a, std::size_t b, std::size_t length) {
  return s.compare(a, length, s.substr(b, length)) == 0;
}

// Copies of s[p, p+block) that follow it back to back, the block included.
std::size_t copies(TextView s, std::size_t p, std::size_t block) {
  std::size_t count = 1;
  while (p + (count + 1) * block <= s.size() && same(s, p, p + count * block, block)) {
    ++count;
  }
  return count;
}

// The shortest block of which `run` is two or more whole copies; `run` has one.
std::size_t shortest_period(TextView run) {
  for (std::size_t block = 1; block <= run.size() / 2; ++block) {
    if (run.size() % block != 0) {
      continue;
    }
    bool periodic = true;
    for (std::size_t k = block; k < run.size() && periodic; ++k) {
      periodic = run[k] == run[k - block];
    }
    if (periodic) {
      return block;
    }
  }
  return run.size();
}

}  // namespace

Matches repeat_match(TextView password, int reference_year) {
  Matches matches;
  const std::size_t n = password.size();
  // Length of the stretch from each position that "." can match (no line terminators).
  std::vector<std::size_t> run(n + 1, 0);
  for (std::size_t k = n; k-- > 0;) {
    run[k] = is_line_terminator(password[k]) ? 0 : run[k + 1] + 1;
  }
  std::size_t from = 0;
  while (from < n) {
    std::size_t p = from;
    std::size_t lazy_block = 0;
    for (; p < n && lazy_block == 0; ++p) {
      for (std::size_t block = 1; block <= run[p] / 2; ++block) {
        if (same(password, p, p + block, block)) {
          lazy_block = block;
          break;
        }
      }
    }
    if (lazy_block == 0) {
      break;
    }
    --p;
    std::size_t greedy_block = lazy_block;
    for (std::size_t block = run[p] / 2; block > lazy_block; --block) {
      if (same(password, p, p + block, block)) {
        greedy_block = block;
        break;
      }
    }
    const std::size_t greedy_length = greedy_block * copies(password, p, greedy_block);
    const std::size_t lazy_length = lazy_block * copies(password, p, lazy_block);
    std::size_t length = lazy_length;
    std::size_t base_length = lazy_block;
    if (greedy_length > lazy_length) {
      // The longest block may itself repeat a shorter one ("abab" in "abababab").
      length = greedy_length;
      base_length = shortest_period(password.substr(p, length));
    }
    const Text base(password.begin() + static_cast<std::ptrdiff_t>(p),
                    password.begin() + static_cast<std::ptrdiff_t>(p + base_length));
    Matches base_matches = omnimatch(view(base), reference_year);
    const Explanation base_analysis = most_guessable_match_sequence(view(base), base_matches, reference_year);

    Match m;
    m.pattern = Pattern::Repeat;
    m.i = p;
    m.j = p + length - 1;
    m.base_guesses = base_analysis.guesses;
    m.repeat_count = static_cast<double>(length / base_length);
    matches.push_back(m);
    from = m.j + 1;
  }
  return matches;
}

}  // namespace tarnwell::strength
