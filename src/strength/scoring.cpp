#include "scoring.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <span>

#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

namespace {

constexpr double k_min_submatch_guesses_single_char = 10;
constexpr double k_min_submatch_guesses_multi_char = 50;
constexpr int k_min_year_space = 20;
constexpr double k_infinity = std::numeric_limits<double>::infinity();

double power(std::span<const double> powers, std::size_t exponent) {
  return exponent < powers.size() ? powers[exponent] : k_infinity;
}

// n choose k by the multiplicative formula, in the reference's order of rounding.
double n_choose_k(double n, double k) {
  if (k > n) {
    return 0;
  }
  if (k == 0) {
    return 1;
  }
  double r = 1;
  for (double d = 1; d <= k; ++d) {
    r *= n;
    r /= d;
    n -= 1;
  }
  return r;
}

double factorial(std::size_t n) {
  double f = 1;
  for (std::size_t k = 2; k <= n; ++k) {
    f *= static_cast<double>(k);
  }
  return f;
}

// Sum over i = 1..min(a, b) of C(a + b, i): the ways to flip up to min(a, b) of a + b.
double variations_up_to(std::size_t a, std::size_t b) {
  double total = 0;
  for (std::size_t i = 1; i <= std::min(a, b); ++i) {
    total += n_choose_k(static_cast<double>(a + b), static_cast<double>(i));
  }
  return total;
}

double bruteforce_guesses(std::size_t length) {
  double guesses = power(data::k_powers_of_ten, length);
  if (guesses == k_infinity) {
    guesses = std::numeric_limits<double>::max();
  }
  // One more than any other match of the same length may cost, so that a real match over
  // the same stretch always wins.
  const double minimum = length == 1 ? k_min_submatch_guesses_single_char + 1 : k_min_submatch_guesses_multi_char + 1;
  return std::max(guesses, minimum);
}

double uppercase_variations(TextView word) {
  const auto upper = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), is_upper_ascii));
  const auto lower = static_cast<std::size_t>(std::count_if(word.begin(), word.end(), is_lower_ascii));
  if (upper == 0) {
    return 1;
  }
  // Capitalised, last letter up, or all up: each just doubles the search.
  const bool start_upper = word.size() > 1 && upper == 1 && is_upper_ascii(word.front());
  const bool end_upper = word.size() > 1 && upper == 1 && is_upper_ascii(word.back());
  if (start_upper || end_upper || lower == 0) {
    return 2;
  }
  return variations_up_to(upper, lower);
}

double l33t_variations(const Match& m, TextView token) {
  if (!m.l33t) {
    return 1;
  }
  const Text lower = to_lower(token);
  double variations = 1;
  for (std::size_t k = 0; k < m.sub_count; ++k) {
    const L33tSub& sub = m.subs[k];
    const auto subbed = static_cast<std::size_t>(std::count(lower.begin(), lower.end(), sub.l33t));
    const auto unsubbed = static_cast<std::size_t>(std::count(lower.begin(), lower.end(), sub.letter));
    // All substituted or none: the attacker tries both spellings.
    variations *= subbed == 0 || unsubbed == 0 ? 2 : variations_up_to(unsubbed, subbed);
  }
  return variations;
}

double dictionary_guesses(const Match& m, TextView token) {
  const double reversed = m.reversed ? 2 : 1;
  return static_cast<double>(m.rank) * uppercase_variations(token) * l33t_variations(m, token) * reversed;
}

double spatial_guesses(const Match& m) {
  const data::Graph& keyboard = *data::k_graphs[0];
  const data::Graph& keypad = *data::k_graphs[2];
  const double starts = static_cast<double>(m.keyboard ? keyboard.keys.size() : keypad.keys.size());
  const std::span<const double> degree_powers =
      m.keyboard ? data::k_powers_of_keyboard_degree : data::k_powers_of_keypad_degree;
  // Walks of length up to L with up to t turns.
  double guesses = 0;
  for (std::size_t i = 2; i <= m.length(); ++i) {
    const std::size_t possible_turns = std::min(m.turns, i - 1);
    for (std::size_t j = 1; j <= possible_turns; ++j) {
      guesses += n_choose_k(static_cast<double>(i - 1), static_cast<double>(j - 1)) * starts * power(degree_powers, j);
    }
  }
  if (m.shifted_count > 0) {
    const std::size_t shifted = m.shifted_count;
    const std::size_t unshifted = m.length() - shifted;
    guesses *= shifted == 0 || unshifted == 0 ? 2 : variations_up_to(shifted, unshifted);
  }
  return guesses;
}

double sequence_guesses(const Match& m, TextView token) {
  const char16_t first = token.front();
  double base = 26;
  if (std::u16string_view(u"aAzZ019").find(first) != std::u16string_view::npos) {
    base = 4;  // the obvious starting points
  } else if (is_digit(first)) {
    base = 10;
  }
  if (!m.ascending) {
    base *= 2;
  }
  return base * static_cast<double>(token.size());
}

double year_space(int year, int reference_year) {
  return static_cast<double>(std::max(std::abs(year - reference_year), k_min_year_space));
}

double guesses_of(const Match& m, TextView token, int reference_year) {
  switch (m.pattern) {
    case Pattern::Bruteforce:
      return bruteforce_guesses(token.size());
    case Pattern::Dictionary:
      return dictionary_guesses(m, token);
    case Pattern::Spatial:
      return spatial_guesses(m);
    case Pattern::Repeat:
      return m.base_guesses * m.repeat_count;
    case Pattern::Sequence:
      return sequence_guesses(m, token);
    case Pattern::Regex:
      return year_space(m.year, reference_year);
    case Pattern::Date:
      // Days in a year, times years, times the choice of one of about four separators.
      return year_space(m.year, reference_year) * 365 * (m.has_separator ? 4 : 1);
  }
  return k_infinity;
}

// The best way found so far to explain password[0..k] with `l` pieces, the last piece
// being a match from `i` to k.
struct Cell {
  std::size_t l;
  double g;   // l! * pi + 10000^(l-1)
  double pi;  // product of the pieces' guesses
  Pattern pattern;
  std::size_t i;
  double guesses;
};

using Column = std::vector<Cell, WipingAllocator<Cell>>;

const Cell* cell_with_length(const Column& column, std::size_t l) {
  for (const Cell& c : column) {
    if (c.l == l) {
      return &c;
    }
  }
  return nullptr;
}

class Optimiser {
 public:
  Optimiser(TextView password, int reference_year)
      : m_password(password), m_reference_year(reference_year), m_columns(password.size()) {}

  void add_match(Match& m) {
    const double guesses = estimate_guesses(m, m_password, m_reference_year);
    if (m.i == 0) {
      update(m.pattern, 0, m.j, guesses, 1);
      return;
    }
    for (const Cell& before : m_columns[m.i - 1]) {
      update(m.pattern, m.i, m.j, guesses, before.l + 1);
    }
  }

  // Lets a brute-forced stretch end at k: the whole of password[0..k], or password[i..k]
  // after any explanation of password[0..i-1] that does not itself end brute-forced.
  void add_bruteforce(std::size_t k) {
    Match whole;
    whole.i = 0;
    whole.j = k;
    update(Pattern::Bruteforce, 0, k, estimate_guesses(whole, m_password, m_reference_year), 1);
    for (std::size_t i = 1; i <= k; ++i) {
      Match tail;
      tail.i = i;
      tail.j = k;
      const double guesses = estimate_guesses(tail, m_password, m_reference_year);
      for (const Cell& before : m_columns[i - 1]) {
        if (before.pattern != Pattern::Bruteforce) {
          update(Pattern::Bruteforce, i, k, guesses, before.l + 1);
        }
      }
    }
  }

  [[nodiscard]] Explanation unwind() const {
    Explanation result{1, {}};
    if (m_password.empty()) {
      return result;
    }
    const Column& last = m_columns.back();
    const Cell* best = nullptr;
    for (const Cell& c : last) {
      if (best == nullptr || c.g < best->g) {
        best = &c;
      }
    }
    result.guesses = best->g;
    std::size_t l = best->l;
    std::size_t k = m_password.size() - 1;
    while (true) {
      const Cell* c = cell_with_length(m_columns[k], l);
      result.sequence.push_back({c->pattern, c->i, k, c->guesses});
      if (c->i == 0) {
        break;
      }
      k = c->i - 1;
      --l;
    }
    std::reverse(result.sequence.begin(), result.sequence.end());
    return result;
  }

 private:
  void update(Pattern pattern, std::size_t i, std::size_t k, double guesses, std::size_t l) {
    double pi = guesses;
    if (l > 1) {
      pi *= cell_with_length(m_columns[i - 1], l - 1)->pi;
    }
    const double g = factorial(l) * pi + power(data::k_powers_of_ten_thousand, l - 1);
    Column& column = m_columns[k];
    // Keep it only if no explanation with as many pieces or fewer is as cheap.
    for (const Cell& c : column) {
      if (c.l <= l && c.g <= g) {
        return;
      }
    }
    const Cell cell{l, g, pi, pattern, i, guesses};
    auto at = std::lower_bound(column.begin(), column.end(), l, [](const Cell& c, std::size_t v) { return c.l < v; });
    if (at != column.end() && at->l == l) {
      *at = cell;
    } else {
      column.insert(at, cell);
    }
  }

  TextView m_password;
  int m_reference_year;
  std::vector<Column> m_columns;
};

}  // namespace

double estimate_guesses(Match& m, TextView password, int reference_year) {
  if (m.guesses) {
    return *m.guesses;
  }
  double minimum = 1;
  if (m.length() < password.size()) {
    minimum = m.length() == 1 ? k_min_submatch_guesses_single_char : k_min_submatch_guesses_multi_char;
  }
  const double guesses = guesses_of(m, password.substr(m.i, m.length()), reference_year);
  m.guesses = std::max(guesses, minimum);
  return *m.guesses;
}

Explanation most_guessable_match_sequence(TextView password, Matches& matches, int reference_year) {
  Optimiser optimiser(password, reference_year);
  // Matches arrive ordered by start and end; group them by end, keeping that order.
  std::vector<std::vector<std::size_t>> by_end(password.size());
  for (std::size_t k = 0; k < matches.size(); ++k) {
    by_end[matches[k].j].push_back(k);
  }
  for (std::size_t k = 0; k < password.size(); ++k) {
    for (const std::size_t index : by_end[k]) {
      optimiser.add_match(matches[index]);
    }
    optimiser.add_bruteforce(k);
  }
  return optimiser.unwind();
}

}  // namespace tarnwell::strength
