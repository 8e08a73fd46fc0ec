// Pricing: the guesses each kind of match costs on its own, as the reference estimates them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "match.hpp"
#include "text.hpp"

namespace tarnwell::strength {

// The fewest guesses a match of `length` code units may cost in a password of
// `password_length`: 10 for one code unit and 50 for more, unless it is the whole password.
[[nodiscard]] double minimum_guesses(std::size_t length, std::size_t password_length);

// Lower bounds on what estimate_guesses gives, cheap to compute: for a dictionary word
// without l33t, for a repeat of `copies` copies, and for a spatial walk with `turns` turns
// (before minimum_guesses).
[[nodiscard]] double dictionary_floor(std::uint32_t rank, bool reversed);
[[nodiscard]] double repeat_floor(std::size_t copies);
[[nodiscard]] double spatial_floor(bool keyboard, std::size_t turns);

// The guesses `m` costs within `password`, at least minimum_guesses.
[[nodiscard]] double estimate_guesses(const Match& m, TextView password, int reference_year);

// The guesses of `length` brute-forced code units: 10^length, but at least 11 for one and 51
// for more (one above any match of that length), and the largest double once 10^length
// overflows.
[[nodiscard]] double bruteforce_guesses(std::size_t length);

// Prices matches found in one passphrase, keeping what the optimiser needs of them.
struct Pricer {
  TextView password;
  int reference_year;

  [[nodiscard]] ScoredMatch operator()(const Match& m) const {
    return {m.i, m.j, m.pattern, estimate_guesses(m, password, reference_year)};
  }
};

}  // namespace tarnwell::strength
