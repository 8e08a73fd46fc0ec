// The matchers: each finds the candidate matches of one pattern family in the order the
// reference produces them, which decides between equally cheap explanations. All of them
// work along the passphrase, a start, an end or a column at a time, so that no family's
// matches are ever held all at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "match.hpp"
#include "scoring.hpp"
#include "squares.hpp"
#include "text.hpp"
#include "word_index.hpp"
#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

// A frequency-list word found in the passphrase, not yet priced.
struct WordHit {
  std::size_t i;
  std::size_t j;
  std::uint32_t rank;
  bool reversed;
};
using WordHits = std::vector<WordHit, WipingAllocator<WordHit>>;

// A block repeated back to back over i..j, the block base_length long; pricing it means
// measuring the block as a passphrase of its own.
struct RepeatRun {
  std::size_t i;
  std::size_t j;
  std::size_t base_length;
};
using RepeatRuns = std::vector<RepeatRun, WipingAllocator<RepeatRun>>;

// A walk over i..j of one keyboard or keypad graph, not yet priced.
struct SpatialWalk {
  std::size_t i;
  std::size_t j;
  std::size_t turns;
  std::size_t shifted_count;
  bool keyboard;
};
using SpatialWalks = std::vector<SpatialWalk, WipingAllocator<SpatialWalk>>;

// The words spelled by lower[start..] that end before `limit`, the passphrase's own length
// (positions index the lower-cased text even where lower-casing lengthened it, as in the
// reference): matches start..j in order of j, then list.
void dictionary_match_from(TextView lower, std::size_t limit, std::size_t start, WordIndex& words, WordHits& out);

// The words spelled backwards that end at `end` of the passphrase, found in the lower-cased
// reversed passphrase as the reference finds them: matches i..end in order of i, then list.
void reverse_dictionary_match_to(TextView reversed_lower, std::size_t limit, std::size_t end, WordIndex& words,
                                 WordHits& out);

// The families below are found left to right, handing over at each column the matches
// that end there, in the reference's order; columns are asked for in order from 0, each once.

// Walks of each graph in turn (qwerty, dvorak, keypad, Mac keypad).
class SpatialScanner final {
 public:
  explicit SpatialScanner(TextView password);
  void walks_ending_at(std::size_t k, SpatialWalks& out);

 private:
  struct Walk {
    std::size_t i = 0;
    std::size_t turns = 0;
    std::size_t shifted_count = 0;
    std::size_t last_direction = 0;  // 1 + direction, 0 before the first step
  };
  // For ASCII `from` and `to`: 0 if `to` is no neighbour of `from` on graph g, else 1 +
  // the first direction holding it, plus k_shifted_step when it is the shifted character there.
  [[nodiscard]] std::uint8_t step(std::size_t g, char16_t from, char16_t to);
  void start_walk(std::size_t g, std::size_t i);

  TextView m_password;
  std::array<Walk, data::k_graph_count> m_walks{};
  // Steps from each ASCII key, a row per key and graph made when first needed. Which rows
  // exist tells which keys the passphrase holds, so they are wiped too.
  std::array<std::array<std::uint16_t, 128>, data::k_graph_count> m_row_of{};
  std::vector<std::array<std::uint8_t, 128>, WipingAllocator<std::array<std::uint8_t, 128>>> m_rows;
};

// Repeated blocks, as the reference's two repeat expressions find them.
class RepeatScanner final {
 public:
  explicit RepeatScanner(TextView password);
  void runs_ending_at(std::size_t k, RepeatRuns& out);

 private:
  void find_next();

  TextView m_password;
  SquareStarts m_squares;
  std::size_t m_from = 0;
  std::optional<RepeatRun> m_next;
};

class SequenceScanner final {
 public:
  SequenceScanner(TextView password, const Pricer& price);
  void sequences_ending_at(std::size_t k, ScoredMatches& out);

 private:
  TextView m_password;
  Pricer m_price;
  std::size_t m_i = 0;
  int m_last_delta = 0;
};

// Years 1900 to 2019, the reference's "recent_year" expression.
class YearScanner final {
 public:
  YearScanner(TextView password, const Pricer& price) : m_password(password), m_price(price) {}
  void years_ending_at(std::size_t k, ScoredMatches& out);

 private:
  TextView m_password;
  Pricer m_price;
  std::size_t m_next = 0;  // where the expression resumes after a match
};

// Of the readings of an ambiguous digit string, keeps the one nearest the pricer's year.
class DateScanner final {
 public:
  DateScanner(TextView password, const Pricer& price) : m_password(password), m_price(price) {}
  void dates_ending_at(std::size_t k, ScoredMatches& out);

 private:
  // Bare dates span 4 to 8 code units and separated ones 6 to 10.
  static constexpr std::size_t k_longest = 10;
  void find_from(std::size_t i);

  TextView m_password;
  Pricer m_price;
  std::array<ScoredMatches, k_longest> m_ending{};
  // The furthest end of a date kept so far.
  std::size_t m_reach = 0;
  bool m_reached = false;
};

}  // namespace tarnwell::strength
