/*
 * Pins the strength estimator to known results with exact comparisons of doubles, so a change in
 * the last bit of a guess count fails a test. Short texts are checked down to the pieces of their
 * explanation; long ones, built by the helper functions in the middle, are checked by score, total
 * and number of pieces. Several of those helpers draw from a generator with a fixed seed, so the
 * expected totals hold only while the seed, the alphabets and the order of draws stay as they are.
 * The remaining tests cover the reference year, malformed UTF-8, the score thresholds and texts of
 * about a mebibyte.
 */
#include "tarnwell/strength/zxcvbn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::strength {
namespace {

// Guesses and explanations as zxcvbn 4.4.2 reports them with 2026 as the reference year.
constexpr int k_year = 2026;

// One expected match over positions i to j, both included, so "password" is 0 to 7. Positions
// count decoded units, not bytes: the five Greek letters of the sequence case end at 4 although
// they take ten bytes.
struct Piece {
  Pattern pattern;
  std::size_t i;
  std::size_t j;
  double guesses;
};

// `guesses` is the total for the text, which also charges for the number of pieces n: n! times the
// product of the piece guesses, plus 10000^(n - 1). For "peter2011" that is 2 * 50 * 50 + 10000 =
// 15000, and for the single piece of "password" it is 2 + 1 = 3.
struct KnownCase {
  const char* family;
  std::string text;
  int score;
  double guesses;
  std::vector<Piece> pieces;
};

const std::vector<KnownCase>& known_cases() {
  using P = Pattern;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<KnownCase> cases = {
      {"empty", "", 0, 1, {}},
      {"dictionary", "password", 0, 3, {{P::Dictionary, 0, 7, 2}}},
      {"dictionary", "hunter2", 1, 8037, {{P::Dictionary, 0, 6, 8036}}},
      {"dictionary", "correct horse battery staple", 4, 213811968952000000000.0,
       {{P::Dictionary, 0, 6, 1140}, {P::Bruteforce, 7, 13, 10000000}, {P::Dictionary, 14, 20, 2197},
        {P::Bruteforce, 21, 21, 11}, {P::Dictionary, 22, 27, 6467}}},
      {"capitals", "PassWord", 0, 73, {{P::Dictionary, 0, 7, 72}}},
      {"capitals", "QwErTy", 0, 165, {{P::Dictionary, 0, 5, 164}}},
      {"reversed", "drowssap", 0, 5, {{P::Dictionary, 0, 7, 4}}},
      {"l33t", "p4$$w0rd", 0, 17, {{P::Dictionary, 0, 7, 16}}},
      {"l33t", "P4ssw0rd!", 1, 11100, {{P::Dictionary, 0, 7, 50}, {P::Bruteforce, 8, 8, 11}}},
      {"l33t", "h4ck3r7", 1, 80840, {{P::Dictionary, 0, 5, 3220}, {P::Bruteforce, 6, 6, 11}}},
      {"l33t", "$ecur!ty", 1, 1889, {{P::Dictionary, 0, 7, 1888}}},
      {"bruteforce", "Tr0ub4dor&3", 4, 100000000001, {{P::Bruteforce, 0, 10, 100000000000}}},
      {"bruteforce", "kQ7#vL2pZ9", 3, 10000000001, {{P::Bruteforce, 0, 9, 10000000000}}},
      {"spatial qwerty", "6yhgt54r", 2, 14050933.46853473, {{P::Spatial, 0, 7, 14050932.46853473}}},
      {"spatial qwerty shifted", "mNbVcX", 1, 88561.00000000001, {{P::Spatial, 0, 5, 88560.00000000001}}},
      {"spatial dvorak", "aoeuidhtns", 1, 3889.0000000000005, {{P::Spatial, 0, 9, 3888.0000000000005}}},
      {"spatial keypad", "15953575", 2, 3554951.051160493, {{P::Spatial, 0, 7, 3554950.051160493}}},
      {"spatial keypad", "0.3698520", 2, 1411655.85037037, {{P::Spatial, 0, 8, 1411654.85037037}}},
      {"repeat", "abcabcabc", 0, 40, {{P::Repeat, 0, 8, 39}}},
      {"repeat", "aaaaaaaaaa", 0, 121, {{P::Repeat, 0, 9, 120}}},
      {"repeat of a repeat", "aabaabaabaab", 1, 4005, {{P::Repeat, 0, 11, 4004}}},
      {"line terminators never repeat", "a\nb\na\nb\n", 2, 100000001, {{P::Bruteforce, 0, 7, 100000000}}},
      {"sequence", "abcdefgh", 0, 33, {{P::Sequence, 0, 7, 32}}},
      {"sequence descending", "zyxwvu", 0, 49, {{P::Sequence, 0, 5, 48}}},
      {"sequence step 2", "13579", 0, 21, {{P::Sequence, 0, 4, 20}}},
      {"sequence greek", "\u03B1\u03B2\u03B3\u03B4\u03B5", 0, 131, {{P::Sequence, 0, 4, 130}}},
      {"recent year", "1990", 0, 37, {{P::Regex, 0, 3, 36}}},
      {"recent year", "peter2011", 1, 15000, {{P::Dictionary, 0, 4, 50}, {P::Regex, 5, 8, 50}}},
      {"date", "12/25/2030", 1, 29201, {{P::Date, 0, 9, 29200}}},
      {"date nearest year", "111504", 1, 8031, {{P::Date, 0, 5, 8030}}},
      {"date inside a date", "2015_06_04", 1, 29201, {{P::Date, 0, 9, 29200}}},
      // U+0130 lower-cases to two code units, which shifts the lower-cased text.
      {"lengthening lower case", "\u0130password", 1, 28080, {{P::Dictionary, 0, 0, 10}, {P::Dictionary, 1, 8, 904}}},
      {"kelvin sign", "\u212Aitten", 0, 326, {{P::Dictionary, 0, 5, 325}}},
  };
  return cases;
}

TEST(ZxcvbnTest, MatchesTheReferenceOnKnownPasswords) {
  for (const KnownCase& c : known_cases()) {
    SCOPED_TRACE(std::string(c.family) + ": " + c.text);
    const Estimate e = estimate_strength(c.text, k_year);
    EXPECT_EQ(e.score, c.score);
    EXPECT_EQ(e.guesses, c.guesses);
    // A wrong count must end the test here, because the loop below indexes both lists with the
    // same k.
    ASSERT_EQ(e.sequence.size(), c.pieces.size());
    for (std::size_t k = 0; k < c.pieces.size(); ++k) {
      EXPECT_EQ(e.sequence[k].pattern, c.pieces[k].pattern) << "piece " << k;
      EXPECT_EQ(e.sequence[k].i, c.pieces[k].i) << "piece " << k;
      EXPECT_EQ(e.sequence[k].j, c.pieces[k].j) << "piece " << k;
      EXPECT_EQ(e.sequence[k].guesses, c.pieces[k].guesses) << "piece " << k;
    }
  }
}

TEST(ZxcvbnTest, YearsAreMeasuredFromTheReferenceYear) {
  // |1990 - year| guesses, at least 20.
  EXPECT_EQ(estimate_strength("1990", 2026).sequence.at(0).guesses, 36);
  // The distance is only 10 years, so the floor of 20 applies.
  EXPECT_EQ(estimate_strength("1990", 2000).sequence.at(0).guesses, 20);
  EXPECT_EQ(estimate_strength("1990", 2050).sequence.at(0).guesses, 60);
  // passphrase_score takes no year, so it is compared with an estimate made explicitly for the
  // current one.
  EXPECT_EQ(passphrase_score("1990"), estimate_strength("1990", current_year()).score);
}

TEST(ZxcvbnTest, ListWordsNamedLikeObjectMembersAreOrdinaryWords) {
  // The reference resolves "constructor" through JavaScript's object prototype in the
  // lists that lack it, and loses the word; it is an English word of rank 13589.
  const Estimate alone = estimate_strength("constructor", k_year);
  ASSERT_EQ(alone.sequence.size(), 1u);
  EXPECT_EQ(alone.sequence[0].pattern, Pattern::Dictionary);
  EXPECT_EQ(alone.guesses, 13590);
  const Estimate inside = estimate_strength("xconstructorx", k_year);
  ASSERT_EQ(inside.sequence.size(), 3u);
  EXPECT_EQ(inside.sequence[1].pattern, Pattern::Dictionary);
  // The word sits between two single characters of 11 guesses each: 3! * 11 * 13589 * 11 + 10000^2
  // = 109865614.
  EXPECT_EQ(inside.guesses, 109865614);
  // No list holds "__proto__": it is two repeats around a word, as in the reference.
  EXPECT_EQ(estimate_strength("__proto__", k_year).guesses, 182170000);
}

// The first literal is split before "a" because a hex escape takes in every hex digit that
// follows, and "a" is one. The lone \x80 and the cut-off pair \xE2\x82 count as one character
// each, which gives positions 0 to 2 and 10^3 + 1 = 1001 guesses.
TEST(ZxcvbnTest, InvalidUtf8CountsAsReplacementCharacters) {
  // Two maximal invalid subsequences around a letter: three characters of brute force.
  const Estimate e = estimate_strength("\x80" "a" "\xE2\x82", k_year);
  ASSERT_EQ(e.sequence.size(), 1u);
  EXPECT_EQ(e.sequence[0].j, 2u);
  EXPECT_EQ(e.guesses, 1001);
}

TEST(ZxcvbnTest, ScoreThresholdsSitFiveGuessesAbovePowersOfTen) {
  // Each threshold is tried from both sides: 1005 already scores 1 while 1004.9 still scores 0, so
  // a total equal to the threshold belongs to the higher score.
  const std::vector<std::pair<double, int>> cases = {
      {1, 0},       {1004.9, 0},  {1005, 1},   {1e6 + 4, 1}, {1e6 + 5, 2},
      {1e8 + 4, 2}, {1e8 + 5, 3}, {1e10 + 4, 3}, {1e10 + 5, 4}, {1e300, 4},
  };
  for (const auto& [guesses, score] : cases) {
    EXPECT_EQ(score_from_guesses(guesses), score) << guesses;
  }
}


// Long passphrases built the same way everywhere, each stressing one part of the search.
class Lcg {
 public:
  // Returns a number in [0, n); n must not be 0. The multiplication wraps modulo 2^64 by design,
  // and the shift keeps the upper 31 bits because the low bits of such a generator repeat after
  // short periods.
  std::size_t below(std::size_t n) {
    m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((m_state >> 33) % n);
  }

 private:
  // Every generator starts from the same state, so a helper that makes its own returns the same
  // text on each call with the same arguments.
  std::uint64_t m_state = 2026;
};

// Cuts the last copy to fit, so "abc" at length 7 becomes "abcabca". The unit must not be empty
// unless length is 0, or the loop would never end.
std::string repeated(std::string_view unit, std::size_t length) {
  std::string out;
  while (out.size() < length) {
    out.append(unit.substr(0, std::min(unit.size(), length - out.size())));
  }
  return out;
}

// Takes the generator by reference, so successive calls continue one stream instead of repeating
// the same characters.
std::string from_alphabet(Lcg& rng, std::string_view alphabet, std::size_t length) {
  std::string out;
  for (std::size_t k = 0; k < length; ++k) {
    out.push_back(alphabet[rng.below(alphabet.size())]);
  }
  return out;
}

std::string word_salad(std::size_t length) {
  constexpr std::array<std::string_view, 12> k_words = {"password", "dragon",   "sunshine", "monkey",
                                                        "princess", "football", "letmein",  "shadow",
                                                        "master",   "qwerty",   "welcome",  "trustno1"};
  Lcg rng;
  std::string out;
  while (out.size() < length) {
    std::string word(k_words[rng.below(k_words.size())]);
    if (rng.below(3) == 0) {
      for (char& c : word) {
        // "password" becomes "p4$$w0rd"; other letters stay as they are.
        c = c == 'a' ? '4' : c == 'o' ? '0' : c == 's' ? '$' : c == 'e' ? '3' : c;
      }
    }
    if (rng.below(4) == 0) {
      // The comparison yields 1 or 0, so 32 is subtracted only from a lower-case ASCII letter.
      // This runs after the substitution, which may have turned a leading "s" into "$"; that
      // character is left alone.
      word[0] = static_cast<char>(word[0] - 32 * (word[0] >= 'a' && word[0] <= 'z'));
    }
    out += word;
    // Indexes the literal itself; below(5) stops at 4, the "1", and so never reaches the
    // terminating null.
    out += "-_. 1"[rng.below(5)];
  }
  // The loop may overshoot by part of a word, which is cut off here.
  out.resize(length);
  return out;
}

// Mixes real dates with near misses: the day may be 31 in any month, and the outer fields are
// chosen independently, so both can be the day or both the year. Years run from 1940 to 2039.
std::string dates(std::size_t length) {
  Lcg rng;
  std::string out;
  while (out.size() < length) {
    const unsigned day = 1 + static_cast<unsigned>(rng.below(31));
    const unsigned month = 1 + static_cast<unsigned>(rng.below(12));
    const unsigned year = 1940 + static_cast<unsigned>(rng.below(100));
    const bool separated = rng.below(2) == 0;
    const unsigned first = rng.below(2) == 0 ? day : year;
    const unsigned last = rng.below(2) == 0 ? year : day;
    // The longest output has a year at both ends, as in 1987/05/1987: 12 characters and the
    // terminator.
    char buffer[16];
    if (separated) {
      std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04u", first, month, last);
    } else {
      // The first field is padded to four digits even when it holds a day, so day 7, month 5 and
      // last field 12 give "00070512".
      std::snprintf(buffer, sizeof buffer, "%04u%02u%02u", first, month, last);
    }
    out += buffer;
  }
  out.resize(length);
  return out;
}

std::string keyboard_walks(std::size_t length) {
  constexpr std::string_view k_row = "qwertyuiop";
  std::string out;
  std::size_t at = 0;
  int step = 1;
  while (out.size() < length) {
    out.push_back(k_row[at]);
    // Turns at either end of the row before moving, which keeps `at` within 0 to 9. The start at 0
    // is no turn because the step is still positive; the text begins
    // "qwertyuiopasdfghoiuytrewqasdfgh".
    if ((step > 0 && at + 1 == k_row.size()) || (step < 0 && at == 0)) {
      step = -step;
      out += "asdfgh";
    }
    at = static_cast<std::size_t>(static_cast<int>(at) + step);
  }
  out.resize(length);
  return out;
}

std::string block_twice(std::size_t block) {
  Lcg rng;
  // Drawn once and appended twice; a second draw would continue the stream and give a different
  // block.
  const std::string x = from_alphabet(rng, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", block);
  return x + x + "Tr0ub4dor&3";
}

// Each word is the previous one followed by the one before it: "ab", "aba", "abaab". The lengths
// are Fibonacci numbers, so the 2584 used below is reached without a cut.
std::string fibonacci_word(std::size_t length) {
  std::string a = "a";
  std::string b = "ab";
  while (b.size() < length) {
    std::string next = b + a;
    a = std::move(b);
    b = std::move(next);
  }
  b.resize(length);
  return b;
}

// Mixes digits and symbols that can be read as letters with real letters; "s" stands twice in the
// alphabet and is drawn twice as often as the others.
std::string stand_ins(std::size_t length) {
  Lcg rng;
  return from_alphabet(rng, "4@8({[<3691!|7$5+%2lovepass", length);
}

// `length` counts bytes and could split a two-byte letter. One unit is 29 bytes, so 120 holds four
// units and 4 bytes more, ending cleanly after the second Greek letter.
std::string greek_and_lines(std::size_t length) {
  std::string out;
  while (out.size() < length) {
    out += "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\nabc\r\n";
  }
  out.resize(length);
  return out;
}

// Cheap pieces (repeated words, runs, walks, years, list words) with short brute-forced
// stretches between them, about 30 of each.
std::string segments(std::size_t count) {
  constexpr std::array<std::string_view, 6> k_pieces = {"dragondragondragondragon", "abcdefghijklmnopqrstu",
                                                        "qwertyuiop", "1987", "sunshine", "9876543210"};
  Lcg rng;
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    // Two to five characters from an alphabet without vowels.
    out += from_alphabet(rng, "bcdfghjkmnpqrstvwxz23456789", 2 + rng.below(4));
    out += k_pieces[k % k_pieces.size()];
  }
  return out;
}

// Two list words around a brute-forced stretch of `stretch` code units.
std::string words_around(std::size_t stretch) {
  // With both words at 50 guesses, a stretch of 290 costs 3! * 50 * 50 * 10^290 = 1.5e294. At 305
  // the same product would be 1.5e309, past the largest double of about 1.8e308, so a single piece
  // at that limit is expected.
  Lcg rng;
  return "password" + from_alphabet(rng, "bcdfghjkmnpqrstvwxz23456789", stretch) + "dragon";
}

struct LongCase {
  const char* family;
  std::string text;
  int score;
  double guesses;
  std::size_t pieces;
};

TEST(ZxcvbnTest, MatchesTheReferenceOnLongPassphrases) {
  // Long enough that most explanations the reference weighs are never built here; the
  // stretches around 300 code units sit at the edge where brute force reaches the largest
  // double.
  const std::vector<LongCase> cases = {
      {"a phrase 100 times", repeated("correct horse battery staple ", 2900), 4, 1.4210929950832001e+24, 1},
      {"cheap pieces between short stretches", segments(30), 4, 6.359768497111597e+232, 50},
      {"list words, l33t and separators", word_salad(300), 4, 6.8404480371092547e+210, 53},
      {"dates", dates(200), 4, 4.6450478385133658e+136, 27},
      {"keyboard walks", keyboard_walks(1500), 4, 6.8898008331348103e+28, 5},
      {"a random block twice", block_twice(120), 4, 8.6316800000000008e+130, 2},
      {"fibonacci word", fibonacci_word(2584), 4, 2.1856425580050011e+191, 6},
      {"stand-ins", stand_ins(150), 4, 2.9999999999999996e+149, 3},
      {"greek, cyrillic and line breaks", greek_and_lines(120), 4, 1.1515795200000002e+67, 8},
      {"a stretch of 290", words_around(290), 4, 1.4999999999999997e+294, 3},
      {"a stretch of 300", words_around(300), 4, 1.4999999999999999e+304, 5},
      {"a stretch of 305", words_around(305), 4, std::numeric_limits<double>::max(), 1},
  };
  for (const LongCase& c : cases) {
    // Only the family is traced, since the texts run to thousands of characters.
    SCOPED_TRACE(c.family);
    const Estimate e = estimate_strength(c.text, k_year);
    EXPECT_EQ(e.score, c.score);
    EXPECT_EQ(e.guesses, c.guesses);
    EXPECT_EQ(e.sequence.size(), c.pieces);
  }
}

TEST(ZxcvbnTest, StaysExactAtAMebibyte) {
  constexpr std::size_t k_mebibyte = 1 << 20;
  // A phrase written k times is one repeat: the phrase's own guesses times k, plus one for
  // the single piece, as the reference prices it.
  for (const std::string_view phrase : {"correct horse battery staple ", "a"}) {
    SCOPED_TRACE(phrase);
    // Rounded down to whole copies, because a phrase cut short at the end would not be one repeat:
    // 1048576 / 29 gives 36157 copies, or 1048553 bytes.
    const std::size_t copies = k_mebibyte / phrase.size();
    const Estimate e = estimate_strength(repeated(phrase, copies * phrase.size()), k_year);
    ASSERT_EQ(e.sequence.size(), 1u);
    EXPECT_EQ(e.sequence[0].pattern, Pattern::Repeat);
    // The same rule prices ten times "a" in the known cases: 12 * 10 + 1 = 121.
    EXPECT_EQ(e.guesses, estimate_strength(phrase, k_year).guesses * static_cast<double>(copies) + 1);
  }
  // Random text has no explanation with a finite cost but brute force of the whole, which
  // the reference caps at the largest double.
  Lcg rng;
  const Estimate random = estimate_strength(
      from_alphabet(rng, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", k_mebibyte), k_year);
  ASSERT_EQ(random.sequence.size(), 1u);
  EXPECT_EQ(random.sequence[0].pattern, Pattern::Bruteforce);
  EXPECT_EQ(random.guesses, std::numeric_limits<double>::max());
  EXPECT_EQ(random.score, 4);
}

}  // namespace
}  // namespace tarnwell::strength
