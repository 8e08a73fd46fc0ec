/*
 * Builds the list of matches ending at one column after another, and works out exact guesses for
 * those handed over with only a floor. Forward and l33t words are found from their start, so they
 * wait in rings indexed by their end; the other families are found by their end. Matches are
 * appended in runs sorted by start, which merge_by_start joins. The rings and scanners carry state
 * between calls, so columns must come in order from 0.
 */
#include "match_feed.hpp"

#include <algorithm>
#include <iterator>

#include "estimator.hpp"

namespace tarnwell::strength {

namespace {

Text reversed(TextView text) { return Text(text.rbegin(), text.rend()); }

ColumnMatch priced_entry(const ScoredMatch& m) { return {m, ColumnMatch::Kind::Priced, false, 0, 0}; }

}  // namespace

// Members are built in the order the header declares them: m_l33t views m_lower and the last
// scanners take m_price, so both must stay declared ahead of those.
MatchFeed::MatchFeed(TextView password, Estimator& estimator, const Optimiser& optimiser)
    : m_password(password),
      m_estimator(estimator),
      m_optimiser(optimiser),
      m_price{password, estimator.reference_year()},
      m_words(estimator.words()),
      m_lower(to_lower(password)),
      m_reversed_lower(to_lower(view(reversed(password)))),
      m_l33t(password, view(m_lower), estimator.words()),
      m_spatial(password),
      m_repeats(password),
      m_sequences(password, m_price),
      m_years(password, m_price),
      m_dates(password, m_price) {}

void MatchFeed::add_word(const WordHit& hit, ColumnMatches& out) const {
  // The optimiser's could_accept weighs this floor, so it must not exceed the real price, or a
  // match the cheapest explanation needs could be passed over.
  const double floor =
      std::max(dictionary_floor(hit.rank, hit.reversed), minimum_guesses(hit.j - hit.i + 1, m_password.size()));
  out.push_back({{hit.i, hit.j, Pattern::Dictionary, floor}, ColumnMatch::Kind::Word, hit.reversed, hit.rank, 0});
}

void MatchFeed::matches_ending_at(std::size_t k, ColumnMatches& out) {
  out.clear();
  m_run_starts.clear();
  const std::size_t n = m_password.size();
  const bool start_here = m_optimiser.can_start_at(k);

  if (start_here) {
    m_hits.clear();
    dictionary_match_from(view(m_lower), n, k, m_words, m_hits);
    for (const WordHit& hit : m_hits) {
      // A word from k ends less than k_ring columns ahead, so no two pending ends share a slot.
      // With 5 slots, a word over 3..6 would wait in slot 1. Starts only grow, which keeps each
      // slot sorted.
      m_words_ending[hit.j % k_ring].push_back(hit);
    }
  }
  WordHits& words = m_words_ending[k % k_ring];
  m_run_starts.push_back(out.size());
  for (const WordHit& hit : words) {
    add_word(hit, out);
  }
  words.clear();

  if (start_here) {
    m_last_start = k;
  }
  // A reversed word ending at k starts after k - k_longest_word. Were the longest word 5 units and
  // the last useful start 3, columns up to 7 would be searched.
  if (m_last_start + k_longest_word > k) {
    m_hits.clear();
    reverse_dictionary_match_to(view(m_reversed_lower), n, k, m_words, m_hits);
    m_run_starts.push_back(out.size());
    for (const WordHit& hit : m_hits) {
      add_word(hit, out);
    }
  }

  if (start_here) {
    m_l33t_found.clear();
    m_l33t.match_from(k, m_l33t_found);
    for (const L33tMatcher::Found& f : m_l33t_found) {
      m_l33t_ending[f.match.j % k_ring].push_back({m_price(f.match), f.reading, f.list});
    }
  }
  L33tScoreds& l33t = m_l33t_ending[k % k_ring];
  // A walk meets the readings in its own order, hence the sort. Ties cannot occur, so it need not
  // be stable: over one stretch a reading spells one word, with one rank per list.
  std::sort(l33t.begin(), l33t.end(), [](const L33tScored& a, const L33tScored& b) {
    if (a.match.i != b.match.i) {
      return a.match.i < b.match.i;
    }
    return a.reading != b.reading ? a.reading < b.reading : a.list < b.list;
  });
  m_run_starts.push_back(out.size());
  for (const L33tScored& s : l33t) {
    out.push_back(priced_entry(s.match));
  }
  l33t.clear();

  m_walks.clear();
  m_spatial.walks_ending_at(k, m_walks);
  // The graphs' walks, in graph order, each run of one.
  for (const SpatialWalk& w : m_walks) {
    // Walks of two graphs may start in either order, say at 4 and then at 2, so a shared run might
    // not be sorted.
    m_run_starts.push_back(out.size());
    const double floor = std::max(spatial_floor(w.keyboard, w.turns), minimum_guesses(w.j - w.i + 1, n));
    out.push_back(
        {{w.i, w.j, Pattern::Spatial, floor}, ColumnMatch::Kind::Spatial, w.keyboard, w.turns, w.shifted_count});
  }
  m_runs.clear();
  m_repeats.runs_ending_at(k, m_runs);
  m_run_starts.push_back(out.size());
  for (const RepeatRun& run : m_runs) {
    // A block measured on its own costs at least one guess, so the run at least its copies.
    const std::size_t length = run.j - run.i + 1;
    const double floor = std::max(repeat_floor(length / run.base_length), minimum_guesses(length, n));
    out.push_back({{run.i, run.j, Pattern::Repeat, floor}, ColumnMatch::Kind::Repeat, false, run.base_length, 0});
  }
  auto add_priced_run = [&](auto&& scan) {
    m_priced.clear();
    scan();
    m_run_starts.push_back(out.size());
    for (const ScoredMatch& m : m_priced) {
      out.push_back(priced_entry(m));
    }
  };
  add_priced_run([&] { m_sequences.sequences_ending_at(k, m_priced); });
  add_priced_run([&] { m_years.years_ending_at(k, m_priced); });
  add_priced_run([&] { m_dates.dates_ending_at(k, m_priced); });
  merge_by_start(out);
}

// Each matcher's matches are already in order of start, so the column is merged from those
// runs, stably, through a buffer kept from column to column.
void MatchFeed::merge_by_start(ColumnMatches& column) {
  // Entries of a column share their end, so the start alone orders them; on equal starts
  // std::merge takes the earlier run first, which keeps the matcher order.
  auto by_start = [](const ColumnMatch& a, const ColumnMatch& b) { return a.match.i < b.match.i; };
  m_run_starts.push_back(column.size());
  // Empty runs go; a single run is already in order.
  std::size_t runs = 0;
  // With starts 0, 3, 3, 5 and a column of 5 entries, the second and fourth runs are empty: 0 and
  // 3 stay, and the size pushed below closes the last run.
  for (std::size_t r = 0; r + 1 < m_run_starts.size(); ++r) {
    if (m_run_starts[r] != m_run_starts[r + 1]) {
      m_run_starts[runs++] = m_run_starts[r];
    }
  }
  m_run_starts.resize(runs);
  m_run_starts.push_back(column.size());
  while (m_run_starts.size() > 2) {
    m_merged.clear();
    std::size_t kept = 0;
    std::size_t r = 0;
    for (; r + 2 < m_run_starts.size(); r += 2) {
      // Written before the old starts are read, yet none is lost: at r = 0 both values are 0, and
      // later kept trails r.
      m_run_starts[kept++] = m_merged.size();
      std::merge(column.begin() + static_cast<std::ptrdiff_t>(m_run_starts[r]),
                 column.begin() + static_cast<std::ptrdiff_t>(m_run_starts[r + 1]),
                 column.begin() + static_cast<std::ptrdiff_t>(m_run_starts[r + 1]),
                 column.begin() + static_cast<std::ptrdiff_t>(m_run_starts[r + 2]), std::back_inserter(m_merged),
                 by_start);
    }
    // An odd run out moves over unmerged and stays last: five runs become three, then two, then
    // one.
    if (r + 1 < m_run_starts.size()) {
      m_run_starts[kept++] = m_merged.size();
      m_merged.insert(m_merged.end(), column.begin() + static_cast<std::ptrdiff_t>(m_run_starts[r]),
                      column.begin() + static_cast<std::ptrdiff_t>(m_run_starts[r + 1]));
    }
    m_run_starts.resize(kept);
    m_run_starts.push_back(m_merged.size());
    column.swap(m_merged);
  }
  m_run_starts.clear();
}

ScoredMatch MatchFeed::priced(const ColumnMatch& m) {
  switch (m.kind) {
    case ColumnMatch::Kind::Priced:
      return m.match;
    case ColumnMatch::Kind::Word: {
      Match word;
      word.pattern = Pattern::Dictionary;
      word.i = m.match.i;
      word.j = m.match.j;
      word.rank = static_cast<std::uint32_t>(m.a);
      word.reversed = m.flag;
      return m_price(word);
    }
    case ColumnMatch::Kind::Repeat: {
      Match repeat;
      repeat.pattern = Pattern::Repeat;
      repeat.i = m.match.i;
      repeat.j = m.match.j;
      // Measures one copy only: for abcabcabc with a = 3, the block is abc and the count 9 / 3 =
      // 3.
      repeat.base_guesses = m_estimator.repeat_base_guesses(m_password.substr(m.match.i, m.a));
      repeat.repeat_count = static_cast<double>(repeat.length() / m.a);
      return m_price(repeat);
    }
    case ColumnMatch::Kind::Spatial: {
      Match walk;
      walk.pattern = Pattern::Spatial;
      walk.i = m.match.i;
      walk.j = m.match.j;
      walk.keyboard = m.flag;
      walk.turns = m.a;
      walk.shifted_count = m.b;
      return m_price(walk);
    }
  }
  return m.match;
}

}  // namespace tarnwell::strength
