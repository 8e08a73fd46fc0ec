/*
 * Prices a passphrase one end position at a time: the matches ending there go to the optimiser,
 * the column is closed, and after the last one the result is unwound.
 */
#include "estimator.hpp"

#include "match_feed.hpp"

namespace tarnwell::strength {

Explanation Estimator::explain(TextView password) {
  Optimiser optimiser(password.size());
  MatchFeed feed(password, *this, optimiser);
  ColumnMatches column;
  for (std::size_t k = 0; k < password.size(); ++k) {
    feed.matches_ending_at(k, column);
    for (const ColumnMatch& m : column) {
      if (m.kind == ColumnMatch::Kind::Priced || optimiser.could_accept(m.match.i, m.match.guesses)) {
        optimiser.add_match(feed.priced(m));
      }
    }
    optimiser.close_column(k);
  }
  return optimiser.unwind();
}

double Estimator::repeat_base_guesses(TextView base) {
  Text key(base.begin(), base.end());
  if (const auto it = m_bases.find(key); it != m_bases.end()) {
    return it->second;
  }
  // Stored only once explain returns, so blocks measured during that call may add their own
  // entries first.
  const double guesses = explain(base).guesses;
  m_bases.emplace(std::move(key), guesses);
  return guesses;
}

}  // namespace tarnwell::strength
