/*
 * Gathers the matches of every family called here into one list, ordered by first and then last
 * position.
 */
#include <algorithm>
#include <iterator>

#include "matching.hpp"

namespace tarnwell::strength {

Matches omnimatch(TextView password, int reference_year) {
  Matches matches;
  auto add = [&](Matches found) {
    matches.insert(matches.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  };
  add(dictionary_match(password));
  add(reverse_dictionary_match(password));
  add(l33t_match(password));
  add(spatial_match(password));
  add(repeat_match(password, reference_year));
  add(sequence_match(password));
  add(regex_match(password));
  add(date_match(password, reference_year));
  // Stability matters: matches over the same stretch keep the order of the calls above, so a
  // dictionary word stays ahead of a date.
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
  return matches;
}

}  // namespace tarnwell::strength
