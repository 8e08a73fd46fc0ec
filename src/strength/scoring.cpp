#include "scoring.hpp"

#include <algorithm>
#include <cstdint>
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

// C(n, 0), C(n, 1), C(n, 2), ... for one n, each as the reference computes C(n, k): a running
// product over d = 1..k of (n - d + 1) / d, rounded at each step. That product passes
// through C(n, k - 1), so each next one costs a step where the reference spends k.
class Binomials {
 public:
  explicit Binomials(double n) : m_n(n) {}

  double next() {
    if (m_k > 0) {
      m_value *= m_n - (m_k - 1);
      m_value /= m_k;
    }
    m_k += 1;
    return m_value;
  }

 private:
  double m_n;
  double m_value = 1;
  double m_k = 0;
};

// Sum over i = 1..min(a, b) of C(a + b, i): the ways to flip up to min(a, b) of a + b. Once
// the sum is infinite no term changes it.
double variations_up_to(std::size_t a, std::size_t b) {
  Binomials c(static_cast<double>(a + b));
  c.next();
  double total = 0;
  for (std::size_t i = 1; i <= std::min(a, b) && total != k_infinity; ++i) {
    total += c.next();
  }
  return total;
}

double graph_starts(bool keyboard) {
  return static_cast<double>(keyboard ? data::k_graphs[0]->keys.size() : data::k_graphs[2]->keys.size());
}

std::span<const double> graph_degree_powers(bool keyboard) {
  return keyboard ? data::k_powers_of_keyboard_degree : data::k_powers_of_keypad_degree;
}

}  // namespace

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

namespace {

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
  const double starts = graph_starts(m.keyboard);
  const std::span<const double> degree_powers = graph_degree_powers(m.keyboard);
  // Walks of length up to L with up to t turns. Terms only add, so once the sum is
  // infinite the rest cannot change it.
  double guesses = 0;
  for (std::size_t i = 2; i <= m.length() && guesses != k_infinity; ++i) {
    const std::size_t possible_turns = std::min(m.turns, i - 1);
    Binomials c(static_cast<double>(i - 1));
    for (std::size_t j = 1; j <= possible_turns; ++j) {
      guesses += c.next() * starts * power(degree_powers, j);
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

}  // namespace

double dictionary_floor(std::uint32_t rank, bool reversed) {
  return static_cast<double>(rank) * (reversed ? 2 : 1);
}

double repeat_floor(std::size_t copies) { return static_cast<double>(copies); }

double spatial_floor(bool keyboard, std::size_t turns) {
  // The term of the sum for the longest walks with every turn taken, its binomial factor
  // (at least 1) left out.
  return 1 * graph_starts(keyboard) * power(graph_degree_powers(keyboard), turns);
}

double minimum_guesses(std::size_t length, std::size_t password_length) {
  if (length >= password_length) {
    return 1;
  }
  return length == 1 ? k_min_submatch_guesses_single_char : k_min_submatch_guesses_multi_char;
}

double estimate_guesses(const Match& m, TextView password, int reference_year) {
  const double minimum = minimum_guesses(m.length(), password.size());
  return std::max(guesses_of(m, password.substr(m.i, m.length()), reference_year), minimum);
}

}  // namespace tarnwell::strength
