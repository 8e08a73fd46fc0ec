#include "optimiser.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scoring.hpp"
#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

// The reference tries, at every column, every brute-forced stretch after every explanation
// ending in a match: quadratic in the length times the explanations per column. Two facts
// let most of that go untried without changing what it finds.
//
// A candidate is kept only if it costs less than every explanation of its column already
// kept with no more pieces, and one that is rejected changes nothing. So whatever is certain
// to be rejected need not be built.
//
// The stretch after lead a (ending at j, l pieces) up to column k costs about
// (l+1)! * pi_a * 10^(k-j) + 10000^l, that is 10^(key_a + k) plus a constant of its piece
// count. If an earlier lead b (an earlier column, or the same column with fewer pieces) has
// no more pieces and a key lower by a margin, b's stretch to k is tried before a's and costs
// no more at every column k, so a's is always rejected: a is never tried. And once
// 10^(key + k) exceeds the largest double, the stretch costs more than brute-forcing
// everything up to k, which every column holds: the lead retires for good.
namespace {

constexpr double k_infinity = std::numeric_limits<double>::infinity();
// log10 of the largest double.
constexpr double k_log10_max = 308.25471555991675;
// Comparisons of keys allow for the rounding of logarithms and of 10^n as the reference
// computes it: a margin far above both, and far below any difference that matters.
constexpr double k_key_margin = 1e-6;
// The same margin for the test made before taking logarithms.
constexpr double k_useful_slack = 1.00001;
// The fewest guesses a match after the first code unit costs.
constexpr double k_cheapest_match = 10;

}  // namespace

Optimiser::Optimiser(std::size_t length)
    : m_length(length), m_max_pieces(std::min(data::k_powers_of_ten_thousand.size(), k_piece_slots - 1)) {
  // As the reference computes l!: a running product, rounded at each step.
  m_factorial[0] = 1;
  for (std::size_t l = 1; l <= k_piece_slots; ++l) {
    m_factorial[l] = l == 1 ? 1 : m_factorial[l - 1] * static_cast<double>(l);
  }
  m_lowest_key_up_to.fill(k_infinity);
  m_column_end.reserve(length);
}

double Optimiser::total(std::size_t l, double pi) const {
  return m_factorial[l] * pi + data::k_powers_of_ten_thousand[l - 1];
}

double Optimiser::best_up_to(std::size_t l) const {
  if (m_top == 0) {
    return k_infinity;
  }
  return m_best_up_to[std::min(l, m_top)];
}

void Optimiser::offer(std::size_t l, double pi, Pattern pattern, std::size_t i, double guesses) {
  if (l > m_max_pieces) {
    return;
  }
  const double g = total(l, pi);
  // An infinite total never wins, never blocks a finite one, and can only lead to more
  // infinite totals: dropping it changes no finite result.
  if (!(g < k_infinity) || best_up_to(l) <= g) {
    return;
  }
  if (l > m_top) {
    const double carried = best_up_to(m_top);
    for (std::size_t up = m_top + 1; up <= l; ++up) {
      m_best_up_to[up] = carried;
      m_has[up] = false;
    }
    m_top = l;
  }
  m_open[l] = Cell{pi, guesses, i, static_cast<std::uint32_t>(l), pattern};
  m_has[l] = true;
  for (std::size_t up = l; up <= m_top; ++up) {
    m_best_up_to[up] = std::min(m_best_up_to[up], g);
  }
}

void Optimiser::add_match(const ScoredMatch& m) {
  if (m.i == 0) {
    offer(1, m.guesses, m.pattern, 0, m.guesses);
    return;
  }
  const std::size_t begin = m.i >= 2 ? m_column_end[m.i - 2] : 0;
  const std::size_t end = m_column_end[m.i - 1];
  for (std::size_t c = begin; c < end; ++c) {
    const Cell before = m_cells[c];
    offer(before.l + 1, m.guesses * before.pi, m.pattern, m.i, m.guesses);
  }
}

bool Optimiser::could_accept(std::size_t i, double floor) const {
  if (i == 0) {
    return total(1, floor) < best_up_to(1);
  }
  const std::size_t begin = i >= 2 ? m_column_end[i - 2] : 0;
  const std::size_t end = m_column_end[i - 1];
  for (std::size_t c = begin; c < end; ++c) {
    const std::size_t l = m_cells[c].l + 1;
    if (l <= m_max_pieces && total(l, floor * m_cells[c].pi) < best_up_to(l)) {
      return true;
    }
  }
  return false;
}

void Optimiser::close_column(std::size_t k) {
  const double whole = bruteforce_guesses(k + 1);
  offer(1, whole, Pattern::Bruteforce, 0, whole);

  std::size_t kept = 0;
  for (std::size_t n = 0; n < m_leads.size(); ++n) {
    const Lead lead = m_leads[n];
    if (lead.key + static_cast<double>(k) >= k_log10_max + k_key_margin) {
      continue;
    }
    m_leads[kept++] = lead;
    const double stretch = bruteforce_guesses(k - lead.j);
    offer(lead.l + 1, stretch * lead.pi, Pattern::Bruteforce, lead.j + 1, stretch);
  }
  m_leads.resize(kept);

  // Only explanations something can follow at a finite cost are kept: no other one can
  // precede a piece of the cheapest explanation, which itself ends in the last column.
  const bool last = k + 1 == m_length;
  for (std::size_t l = 1; l <= m_top; ++l) {
    if (m_has[l] && (last || followable(m_open[l]))) {
      m_cells.push_back(m_open[l]);
    }
  }
  m_column_end.push_back(m_cells.size());
  admit_leads(k);
  m_top = 0;
}

bool Optimiser::followable(const Cell& cell) const {
  const std::size_t l = cell.l + 1;
  return l <= m_max_pieces && total(l, k_cheapest_match * cell.pi) < k_infinity;
}

void Optimiser::admit_leads(std::size_t k) {
  for (std::size_t level = 1; level <= m_top; ++level) {
    if (!m_has[level]) {
      continue;
    }
    const Cell cell = m_open[level];
    const std::size_t l = cell.l;
    if (cell.pattern == Pattern::Bruteforce || l + 1 > m_max_pieces) {
      continue;
    }
    // A stretch of one code unit already costs more than the largest double: never tried,
    // and too costly to bound any later lead (whose own stretches would cost less).
    if (!(m_factorial[l + 1] * cell.pi * 10 <= std::numeric_limits<double>::max() * k_useful_slack)) {
      continue;
    }
    const double key = std::log10(m_factorial[l + 1]) + std::log10(cell.pi) - static_cast<double>(k);
    const bool useful = key + static_cast<double>(k + 1) < k_log10_max + k_key_margin;
    if (useful && key < m_lowest_key_up_to[l] + k_key_margin) {
      m_leads.push_back(Lead{cell.pi, key, k, l});
    }
    // Any explanation, tried or not, bounds the ones after it.
    for (std::size_t up = l; up <= k_piece_slots && key < m_lowest_key_up_to[up]; ++up) {
      m_lowest_key_up_to[up] = key;
    }
  }
}

Explanation Optimiser::unwind() const {
  Explanation result{1, {}};
  if (m_length == 0) {
    return result;
  }
  auto column = [&](std::size_t k) {
    return std::pair{k == 0 ? std::size_t{0} : m_column_end[k - 1], m_column_end[k]};
  };
  const auto [begin, end] = column(m_length - 1);
  std::size_t best = begin;
  double best_g = k_infinity;
  for (std::size_t c = begin; c < end; ++c) {
    const double g = total(m_cells[c].l, m_cells[c].pi);
    if (g < best_g) {
      best = c;
      best_g = g;
    }
  }
  result.guesses = best_g;
  std::size_t l = m_cells[best].l;
  std::size_t k = m_length - 1;
  while (true) {
    const auto [from, to] = column(k);
    const auto cell = std::find_if(m_cells.begin() + static_cast<std::ptrdiff_t>(from),
                                   m_cells.begin() + static_cast<std::ptrdiff_t>(to),
                                   [&](const Cell& c) { return c.l == l; });
    result.sequence.push_back({cell->pattern, cell->i, k, cell->guesses});
    if (cell->i == 0) {
      break;
    }
    k = cell->i - 1;
    --l;
  }
  std::reverse(result.sequence.begin(), result.sequence.end());
  return result;
}

}  // namespace tarnwell::strength
