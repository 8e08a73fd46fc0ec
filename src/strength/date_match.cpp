// Year and date matches. Recent years are 1900 to 2019 written with four digits. A date is
// a day, a month and a two- or four-digit year, in day-month-year, month-day-year or
// year-first order, either as 4 to 8 bare digits or as 1-4, 1-2 and 1-4 digits joined by
// one repeated separator (space, "/", "\", "_", "." or "-").
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "matching.hpp"

namespace tarnwell::strength {

namespace {

constexpr int k_date_min_year = 1000;
constexpr int k_date_max_year = 2050;

struct Dmy {
  int year;
  int month;
  int day;
};

struct Split {
  std::size_t first;   // the second number starts here
  std::size_t second;  // the third number starts here
};

// The ways to cut n bare digits into three numbers, for n = 4 to 8.
constexpr std::array<std::array<Split, 4>, 9> k_date_splits = {{
    {}, {}, {}, {},
    {{{1, 2}, {2, 3}}},
    {{{1, 3}, {2, 3}}},
    {{{1, 2}, {2, 4}, {4, 5}}},
    {{{1, 3}, {2, 3}, {4, 5}, {4, 6}}},
    {{{2, 4}, {4, 6}}},
}};

int digits_value(TextView digits) {
  int value = 0;
  for (const char16_t c : digits) {
    value = value * 10 + (c - u'0');
  }
  return value;
}

std::optional<std::pair<int, int>> day_month(int a, int b) {
  for (const auto& [d, m] : {std::pair{a, b}, std::pair{b, a}}) {
    if (d >= 1 && d <= 31 && m >= 1 && m <= 12) {
      return std::pair{d, m};
    }
  }
  return std::nullopt;
}

int two_to_four_digit_year(int year) {
  if (year > 99) {
    return year;
  }
  return year > 50 ? year + 1900 : year + 2000;
}

std::optional<Dmy> map_ints_to_dmy(const std::array<int, 3>& ints) {
  // A year never stands in the middle.
  if (ints[1] > 31 || ints[1] <= 0) {
    return std::nullopt;
  }
  int over_12 = 0;
  int over_31 = 0;
  int under_1 = 0;
  for (const int v : ints) {
    if ((v > 99 && v < k_date_min_year) || v > k_date_max_year) {
      return std::nullopt;
    }
    over_31 += v > 31 ? 1 : 0;
    over_12 += v > 12 ? 1 : 0;
    under_1 += v <= 0 ? 1 : 0;
  }
  if (over_31 >= 2 || over_12 == 3 || under_1 >= 2) {
    return std::nullopt;
  }
  const std::array<std::array<int, 3>, 2> year_splits = {{
      {ints[2], ints[0], ints[1]},  // year last
      {ints[0], ints[1], ints[2]},  // year first
  }};
  // A four-digit year decides the reading: the rest must then be a day and a month.
  for (const auto& [y, a, b] : year_splits) {
    if (y >= k_date_min_year && y <= k_date_max_year) {
      if (const auto dm = day_month(a, b)) {
        return Dmy{y, dm->second, dm->first};
      }
      return std::nullopt;
    }
  }
  for (const auto& [y, a, b] : year_splits) {
    if (const auto dm = day_month(a, b)) {
      return Dmy{two_to_four_digit_year(y), dm->second, dm->first};
    }
  }
  return std::nullopt;
}

bool all_digits(TextView s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

bool is_date_separator(char16_t c) {
  return is_js_space(c) || c == u'/' || c == u'\\' || c == u'_' || c == u'.' || c == u'-';
}

// Reads token as digits, separator, digits, the same separator, digits (1-4, 1-2, 1-4).
std::optional<std::array<int, 3>> separated_numbers(TextView token) {
  const auto first_end = static_cast<std::size_t>(std::find_if_not(token.begin(), token.end(), is_digit) - token.begin());
  if (first_end < 1 || first_end > 4 || first_end >= token.size()) {
    return std::nullopt;
  }
  const char16_t separator = token[first_end];
  if (!is_date_separator(separator)) {
    return std::nullopt;
  }
  const TextView rest = token.substr(first_end + 1);
  const auto second_end = static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), is_digit) - rest.begin());
  if (second_end < 1 || second_end > 2 || second_end >= rest.size() || rest[second_end] != separator) {
    return std::nullopt;
  }
  const TextView third = rest.substr(second_end + 1);
  if (third.empty() || third.size() > 4 || !all_digits(third)) {
    return std::nullopt;
  }
  return std::array<int, 3>{digits_value(token.substr(0, first_end)), digits_value(rest.substr(0, second_end)),
                            digits_value(third)};
}

Match date(std::size_t i, std::size_t j, const Dmy& dmy, bool has_separator) {
  Match m;
  m.pattern = Pattern::Date;
  m.i = i;
  m.j = j;
  m.year = dmy.year;
  m.has_separator = has_separator;
  return m;
}

}  // namespace

Matches regex_match(TextView password) {
  Matches matches;
  std::size_t p = 0;
  while (p + 4 <= password.size()) {
    const TextView t = password.substr(p, 4);
    const bool recent = all_digits(t) && (t.substr(0, 2) == u"19" || t.substr(0, 3) == u"200" || t.substr(0, 3) == u"201");
    if (!recent) {
      ++p;
      continue;
    }
    Match m;
    m.pattern = Pattern::Regex;
    m.i = p;
    m.j = p + 3;
    m.year = digits_value(t);
    matches.push_back(m);
    p += 4;
  }
  return matches;
}

Matches date_match(TextView password, int reference_year) {
  Matches found;
  const std::size_t n = password.size();
  for (std::size_t i = 0; i + 4 <= n; ++i) {
    for (std::size_t j = i + 3; j <= i + 7 && j < n; ++j) {
      const TextView token = password.substr(i, j - i + 1);
      if (!all_digits(token)) {
        continue;
      }
      std::optional<Dmy> best;
      int best_distance = 0;
      for (const Split& split : k_date_splits[token.size()]) {
        if (split.first == 0) {
          break;
        }
        const auto dmy = map_ints_to_dmy({digits_value(token.substr(0, split.first)),
                                          digits_value(token.substr(split.first, split.second - split.first)),
                                          digits_value(token.substr(split.second))});
        if (!dmy) {
          continue;
        }
        // The reading with the year nearest the reference year takes the fewest guesses.
        const int distance = std::abs(dmy->year - reference_year);
        if (!best || distance < best_distance) {
          best = dmy;
          best_distance = distance;
        }
      }
      if (best) {
        found.push_back(date(i, j, *best, false));
      }
    }
  }
  for (std::size_t i = 0; i + 6 <= n; ++i) {
    for (std::size_t j = i + 5; j <= i + 9 && j < n; ++j) {
      const auto ints = separated_numbers(password.substr(i, j - i + 1));
      if (!ints) {
        continue;
      }
      if (const auto dmy = map_ints_to_dmy(*ints)) {
        found.push_back(date(i, j, *dmy, true));
      }
    }
  }
  // A date inside a longer one ("15_06_04" in "2015_06_04") is noise.
  Matches matches;
  for (std::size_t k = 0; k < found.size(); ++k) {
    const bool inside = std::any_of(found.begin(), found.end(), [&](const Match& other) {
      return &other != &found[k] && other.i <= found[k].i && other.j >= found[k].j;
    });
    if (!inside) {
      matches.push_back(found[k]);
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
  return matches;
}

}  // namespace tarnwell::strength
