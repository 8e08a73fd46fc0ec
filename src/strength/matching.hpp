// The matchers: each finds every candidate match of one pattern family, in the order the
// reference produces them, which decides between equally cheap explanations.
#pragma once

#include "match.hpp"
#include "text.hpp"

namespace tarnwell::strength {

[[nodiscard]] Matches dictionary_match(TextView password);
[[nodiscard]] Matches reverse_dictionary_match(TextView password);
[[nodiscard]] Matches l33t_match(TextView password);
[[nodiscard]] Matches spatial_match(TextView password);
// Prices each repeated block on its own, so it needs the year the scorer measures from.
[[nodiscard]] Matches repeat_match(TextView password, int reference_year);
[[nodiscard]] Matches sequence_match(TextView password);
// Years 1900 to 2019, the reference's "recent_year" expression.
[[nodiscard]] Matches regex_match(TextView password);
// Of the readings of an ambiguous digit string, keeps the one nearest `reference_year`.
[[nodiscard]] Matches date_match(TextView password, int reference_year);

// Every matcher's matches, ordered by first then last position; matches at the same place
// keep the order above (dictionary, reversed, l33t, spatial, repeat, sequence, year, date).
[[nodiscard]] Matches omnimatch(TextView password, int reference_year);

}  // namespace tarnwell::strength
