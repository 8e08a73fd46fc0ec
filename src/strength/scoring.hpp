// Pricing: the guesses each match costs, and the cheapest way to explain the whole
// passphrase as a sequence of matches and brute-forced gaps.
#pragma once

#include <vector>

#include "match.hpp"
#include "tarnwell/strength/zxcvbn.hpp"
#include "text.hpp"

namespace tarnwell::strength {

struct Explanation {
  double guesses;
  std::vector<MatchSummary, WipingAllocator<MatchSummary>> sequence;
};

// The guesses `m` costs within `password`, remembered in the match. A match shorter than
// the password costs at least 10 (one character) or 50 guesses.
[[nodiscard]] double estimate_guesses(Match& m, TextView password, int reference_year);

// The sequence of non-overlapping matches and brute-forced stretches covering the
// password that minimises l! * (product of guesses) + 10000^(l-1) over its length l,
// the guesses of that sequence (1 for an empty password). `matches` is in omnimatch order.
[[nodiscard]] Explanation most_guessable_match_sequence(TextView password, Matches& matches, int reference_year);

}  // namespace tarnwell::strength
