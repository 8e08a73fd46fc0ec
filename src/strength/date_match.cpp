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

// The reading of bare digits with the year nearest the reference year, which takes the
// fewest guesses.
// The numbers read from up to 8 digits, through the values of their prefixes.
struct DigitValues {
  static constexpr std::array<int, 9> k_tens = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  std::array<int, 9> prefix{};
  std::size_t count = 0;

  void push(int digit) {
    prefix[count + 1] = prefix[count] * 10 + digit;
    ++count;
  }
  [[nodiscard]] int operator()(std::size_t from, std::size_t to) const {
    return prefix[to] - prefix[from] * k_tens[to - from];
  }
};

// The first `length` digits of `value` read as a date.
std::optional<Dmy> bare_date(const DigitValues& value, std::size_t length, int reference_year) {
  std::optional<Dmy> best;
  int best_distance = 0;
  for (const Split& split : k_date_splits[length]) {
    if (split.first == 0) {
      break;
    }
    const int first = value(0, split.first);
    const int middle = value(split.first, split.second);
    const int last = value(split.second, length);
    // Cheap rejections ahead of the full reading: a year never stands in the middle, and
    // no number is out of range.
    auto out_of_range = [](int v) { return (v > 99 && v < k_date_min_year) || v > k_date_max_year; };
    if (middle > 31 || middle <= 0 || out_of_range(first) || out_of_range(last)) {
      continue;
    }
    const auto dmy = map_ints_to_dmy({first, middle, last});
    if (!dmy) {
      continue;
    }
    const int distance = std::abs(dmy->year - reference_year);
    if (!best || distance < best_distance) {
      best = dmy;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

void YearScanner::years_ending_at(std::size_t k, ScoredMatches& out) {
  if (k < 3 || k - 3 < m_next) {
    return;
  }
  const std::size_t p = k - 3;
  const TextView t = m_password.substr(p, 4);
  // 19\d\d, 200\d or 201\d.
  const bool nineteen = t[0] == u'1' && t[1] == u'9';
  const bool two_thousand = t[0] == u'2' && t[1] == u'0' && (t[2] == u'0' || t[2] == u'1');
  const bool recent = (nineteen || two_thousand) && is_digit(t[2]) && is_digit(t[3]);
  if (!recent) {
    return;
  }
  Match m;
  m.pattern = Pattern::Regex;
  m.i = p;
  m.j = k;
  m.year = digits_value(t);
  out.push_back(m_price(m));
  m_next = k + 1;
}

// Dates are found by start, three code units before the shortest can end, and handed over
// by end.
void DateScanner::dates_ending_at(std::size_t k, ScoredMatches& out) {
  if (k >= 3) {
    find_from(k - 3);
  }
  ScoredMatches& ending = m_ending[k % k_longest];
  out.insert(out.end(), ending.begin(), ending.end());
  ending.clear();
}

void DateScanner::find_from(std::size_t i) {
  const TextView password = m_password;
  const std::size_t n = password.size();
  // Both forms start with a digit.
  if (!is_digit(password[i])) {
    return;
  }
  // A date inside a longer one ("15_06_04" in "2015_06_04") is noise. A date from i that
  // ends no further than an earlier date is inside it, and so is anything a later start
  // finds within it: only dates from i ending beyond the furthest end so far matter (a
  // date ending at i or later started at most 9 before, so that end is the one that
  // counts). Of those only the longest survives, so lengths are tried from the longest.
  const std::size_t shortest = m_reached && m_reach >= i ? std::max<std::size_t>(4, m_reach + 2 - i) : 4;
  // Bare dates are all digits, separated ones have a separator after 1 to 4 of them.
  DigitValues values;
  std::size_t digits = 0;
  while (digits < 8 && i + digits < n && is_digit(password[i + digits])) {
    values.push(password[i + digits] - u'0');
    ++digits;
  }
  const bool separated = digits <= 4 && i + digits < n && is_date_separator(password[i + digits]);
  std::optional<Match> longest;
  for (std::size_t length = std::min<std::size_t>(k_longest, n - i); length >= shortest && !longest; --length) {
    const std::size_t j = i + length - 1;
    if (length <= digits) {
      if (const auto dmy = bare_date(values, length, m_price.reference_year)) {
        longest = date(i, j, *dmy, false);
      }
    } else if (length >= 6 && separated) {
      if (const auto ints = separated_numbers(password.substr(i, length))) {
        if (const auto dmy = map_ints_to_dmy(*ints)) {
          longest = date(i, j, *dmy, true);
        }
      }
    }
  }
  if (longest) {
    m_ending[longest->j % k_longest].push_back(m_price(*longest));
    m_reach = longest->j;
    m_reached = true;
  }
}

}  // namespace tarnwell::strength
