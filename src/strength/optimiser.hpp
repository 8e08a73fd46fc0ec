// The cheapest explanation of a passphrase: the sequence of non-overlapping matches and
// brute-forced stretches covering it that minimises l! * (product of guesses) + 10000^(l-1)
// over its length l. It is found as the reference finds it, column by column, so that ties
// fall the same way; the work the reference spends on explanations that cannot win is
// skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "match.hpp"
#include "tarnwell/strength/zxcvbn.hpp"
#include "text.hpp"

namespace tarnwell::strength {

struct Explanation {
  double guesses;  // 1 for an empty passphrase
  std::vector<MatchSummary, WipingAllocator<MatchSummary>> sequence;
};

class Optimiser final {
 public:
  // For a passphrase of `length` code units.
  explicit Optimiser(std::size_t length);

  // Offers the match m.i..m.j after every explanation of the text before m.i. The matches
  // ending at column k come in the reference's order, after column k - 1 is closed.
  void add_match(const ScoredMatch& m);

  // Whether a match starting at i and costing at least `floor` guesses could be kept in the
  // column being built, as it stands. When not, offering it would change nothing.
  [[nodiscard]] bool could_accept(std::size_t i, double floor) const;

  // Whether a match starting at i (every such match costs at least 10 guesses) could give
  // any explanation a finite number of guesses. Column i - 1 must be closed.
  [[nodiscard]] bool can_start_at(std::size_t i) const {
    return i == 0 || m_column_end[i - 1] != (i >= 2 ? m_column_end[i - 2] : 0);
  }

  // Offers the brute-forced stretches ending at column k, then fixes the explanations of
  // the text up to k. Columns close in order.
  void close_column(std::size_t k);

  // The cheapest explanation of the whole passphrase, once every column is closed.
  [[nodiscard]] Explanation unwind() const;

 private:
  // Explanations with more pieces than this cost infinitely many guesses.
  static constexpr std::size_t k_piece_slots = 80;

  // The cheapest explanation found of the text up to some column with `l` pieces, the last
  // being `pattern` from `i`.
  struct Cell {
    double pi;       // product of the pieces' guesses
    double guesses;  // of the last piece
    std::size_t i;
    std::uint32_t l;
    Pattern pattern;
  };

  // A closed explanation ending in a match, which a brute-forced stretch may still follow.
  struct Lead {
    double pi;
    double key;  // log10((l + 1)! * pi) - j: the cost of following it, before 10^stretch
    std::size_t j;
    std::size_t l;
  };

  void offer(std::size_t l, double pi, Pattern pattern, std::size_t i, double guesses);
  [[nodiscard]] double best_up_to(std::size_t l) const;
  [[nodiscard]] double total(std::size_t l, double pi) const;
  [[nodiscard]] bool followable(const Cell& cell) const;
  void admit_leads(std::size_t k);

  std::size_t m_length;
  std::size_t m_max_pieces;
  std::array<double, k_piece_slots + 1> m_factorial{};

  // Closed columns, each in order of piece count, holding the explanations that something
  // can follow at a finite cost (and all of the last column). A deque grows without
  // copying, and without capacity that is never touched.
  std::deque<Cell, WipingAllocator<Cell>> m_cells;
  std::vector<std::size_t, WipingAllocator<std::size_t>> m_column_end;

  // The column being built: a cell per piece count, and the cheapest total among the cells
  // with at most that many pieces, for counts up to m_top.
  std::array<Cell, k_piece_slots + 1> m_open{};
  std::array<bool, k_piece_slots + 1> m_has{};
  std::array<double, k_piece_slots + 1> m_best_up_to{};
  std::size_t m_top = 0;

  std::vector<Lead, WipingAllocator<Lead>> m_leads;
  // The lowest key of any closed explanation ending in a match, with at most so many pieces.
  std::array<double, k_piece_slots + 1> m_lowest_key_up_to{};
};

}  // namespace tarnwell::strength
