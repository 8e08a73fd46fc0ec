// Dictionary matches: frequency-list words in the lower-cased passphrase, read forwards
// and backwards.
#include <algorithm>

#include "matching.hpp"
#include "word_search.hpp"

namespace tarnwell::strength {

namespace {

void sort_by_position(Matches& matches) {
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
}

}  // namespace

Matches dictionary_match(TextView password) {
  // Positions index the lower-cased text even where lower-casing lengthened it, and words
  // end before the original's length, as in the reference.
  const Text lower = to_lower(password);
  Matches matches;
  for (std::size_t i = 0; i < password.size(); ++i) {
    for (const data::Dictionary& dict : data::k_dictionaries) {
      WordRange range = all_words(dict);
      for (std::size_t j = i; j < password.size(); ++j) {
        range = narrow(dict, range, j - i, lower[j]);
        if (range.empty()) {
          break;
        }
        if (const std::uint32_t rank = rank_of_prefix(dict, range, j - i + 1); rank != 0) {
          Match m;
          m.pattern = Pattern::Dictionary;
          m.i = i;
          m.j = j;
          m.rank = rank;
          matches.push_back(m);
        }
      }
    }
  }
  sort_by_position(matches);
  return matches;
}

Matches reverse_dictionary_match(TextView password) {
  const Text reversed(password.rbegin(), password.rend());
  Matches matches = dictionary_match(view(reversed));
  const std::size_t last = password.size() - 1;
  for (Match& m : matches) {
    m.reversed = true;
    const std::size_t i = last - m.j;
    m.j = last - m.i;
    m.i = i;
  }
  sort_by_position(matches);
  return matches;
}

}  // namespace tarnwell::strength
