// The matches of a passphrase, handed to the optimiser column by column in the order the
// reference's optimiser meets them: matches ending at the column by first position, then
// by matcher (dictionary, reversed, l33t, spatial, repeat, sequence, year, date), then in
// each matcher's own order. Dictionary words are found as the columns advance, so only
// those that can still end ahead are held, and none is looked for where the optimiser
// says no match could start to any effect. Words, keyboard walks and repeats come with a
// lower bound on their guesses and are priced only when the optimiser could still use them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "l33t_match.hpp"
#include "match.hpp"
#include "matching.hpp"
#include "optimiser.hpp"
#include "scoring.hpp"
#include "text.hpp"
#include "word_index.hpp"

namespace tarnwell::strength {

class Estimator;

// A match ending at the column: priced, or with a floor under its guesses and what it
// takes to price it.
struct ColumnMatch {
  enum class Kind : std::uint8_t { Priced, Word, Repeat, Spatial };
  ScoredMatch match;  // match.guesses is the floor until priced
  Kind kind;
  bool flag;      // Word: reversed; Spatial: on a keyboard (not a keypad)
  std::size_t a;  // Word: rank; Repeat: block length; Spatial: turns
  std::size_t b;  // Spatial: shifted keys
};
using ColumnMatches = std::vector<ColumnMatch, WipingAllocator<ColumnMatch>>;

class MatchFeed final {
 public:
  // `password` must outlive the feed; `optimiser` is the one the matches are for.
  MatchFeed(TextView password, Estimator& estimator, const Optimiser& optimiser);

  // Replaces `out` with the matches ending at column k. Columns are asked for in order from
  // 0, each once the one before is closed.
  void matches_ending_at(std::size_t k, ColumnMatches& out);

  // The guesses of `m`, measuring a repeated block if need be.
  [[nodiscard]] ScoredMatch priced(const ColumnMatch& m);

 private:
  struct L33tScored {
    ScoredMatch match;
    std::size_t reading;
    std::size_t list;
  };
  using L33tScoreds = std::vector<L33tScored, WipingAllocator<L33tScored>>;

  // Longer than any word of the lists, so that a word found at one start ends within reach.
  static constexpr std::size_t k_ring = k_longest_word + 1;

  void add_word(const WordHit& hit, ColumnMatches& out) const;
  void merge_by_start(ColumnMatches& column);

  TextView m_password;
  Estimator& m_estimator;
  const Optimiser& m_optimiser;
  Pricer m_price;
  WordIndex& m_words;
  Text m_lower;
  Text m_reversed_lower;
  L33tMatcher m_l33t;
  std::array<WordHits, k_ring> m_words_ending;
  std::array<L33tScoreds, k_ring> m_l33t_ending;
  SpatialScanner m_spatial;
  RepeatScanner m_repeats;
  SequenceScanner m_sequences;
  YearScanner m_years;
  DateScanner m_dates;
  // The last start at which a match could have an effect (0 always can).
  std::size_t m_last_start = 0;
  WordHits m_hits;
  L33tMatcher::Founds m_l33t_found;
  SpatialWalks m_walks;
  RepeatRuns m_runs;
  ScoredMatches m_priced;
  // Where each run of the column in the making starts, and a buffer to merge runs into.
  std::vector<std::size_t> m_run_starts;
  ColumnMatches m_merged;
};

}  // namespace tarnwell::strength
