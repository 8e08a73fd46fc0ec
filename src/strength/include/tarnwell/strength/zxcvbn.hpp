// Passphrase strength as the zxcvbn 4.4.2 estimator measures it, with no user-specific
// inputs: the score 0 to 4 that the strength gates compare with 3.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarnwell::strength {

// The kind of one piece of the cheapest explanation of a passphrase.
enum class Pattern {
  Dictionary,  // a word of a frequency list, maybe reversed or with l33t substitutions
  Spatial,     // a walk over a keyboard or keypad
  Repeat,      // a block repeated two or more times
  Sequence,    // characters a fixed code step apart (abc, 9753)
  Regex,       // a recent year
  Date,        // day, month and year with or without separators
  Bruteforce,  // anything else
};

// One piece of the explanation: its pattern, its first and last UTF-16 code unit, and the
// guesses it costs on its own. It carries no text of the passphrase.
struct MatchSummary {
  Pattern pattern;
  std::size_t i;
  std::size_t j;
  double guesses;
};

struct Estimate {
  double guesses;  // guesses an attacker needs for the whole passphrase
  int score;       // 0 to 4
  std::vector<MatchSummary> sequence;
};

// The zxcvbn score, 0 (too guessable) to 4 (very unguessable). The text is UTF-8; invalid
// sequences count as U+FFFD, as a JavaScript decoder makes them. The passphrase is not kept:
// every working copy is wiped before return. Any length is scored whole and exactly as the
// reference scores it; the work grows as n log n in the length (the reference's grows
// faster than n^2), so a passphrase of 1 MiB takes well under a second. Memory peaks at
// about 60 bytes per code unit.
[[nodiscard]] int passphrase_score(std::string_view utf8_passphrase);

// The estimate behind the score, on the same terms. Year patterns are measured from
// `reference_year`, which the reference takes from the local clock; passphrase_score does
// the same.
[[nodiscard]] Estimate estimate_strength(std::string_view utf8_passphrase, int reference_year);

// The local calendar year, which passphrase_score uses as its reference year.
[[nodiscard]] int current_year();

// The score for a number of guesses: below 10^3, 10^6, 10^8, 10^10 (each plus 5) gives
// 0, 1, 2, 3, otherwise 4.
[[nodiscard]] int score_from_guesses(double guesses);

}  // namespace tarnwell::strength
