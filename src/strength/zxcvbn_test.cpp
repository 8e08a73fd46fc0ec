#include "tarnwell/strength/zxcvbn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::strength {
namespace {

// Guesses and explanations as zxcvbn 4.4.2 reports them with 2026 as the reference year.
constexpr int k_year = 2026;

struct Piece {
  Pattern pattern;
  std::size_t i;
  std::size_t j;
  double guesses;
};

struct KnownCase {
  const char* family;
  std::string text;
  int score;
  double guesses;
  std::vector<Piece> pieces;
};

const std::vector<KnownCase>& known_cases() {
  using P = Pattern;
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
  EXPECT_EQ(estimate_strength("1990", 2000).sequence.at(0).guesses, 20);
  EXPECT_EQ(estimate_strength("1990", 2050).sequence.at(0).guesses, 60);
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
  EXPECT_EQ(inside.guesses, 109865614);
  // No list holds "__proto__": it is two repeats around a word, as in the reference.
  EXPECT_EQ(estimate_strength("__proto__", k_year).guesses, 182170000);
}

TEST(ZxcvbnTest, InvalidUtf8CountsAsReplacementCharacters) {
  // Two maximal invalid subsequences around a letter: three characters of brute force.
  const Estimate e = estimate_strength("\x80" "a" "\xE2\x82", k_year);
  ASSERT_EQ(e.sequence.size(), 1u);
  EXPECT_EQ(e.sequence[0].j, 2u);
  EXPECT_EQ(e.guesses, 1001);
}

TEST(ZxcvbnTest, ScoreThresholdsSitFiveGuessesAbovePowersOfTen) {
  const std::vector<std::pair<double, int>> cases = {
      {1, 0},       {1004.9, 0},  {1005, 1},   {1e6 + 4, 1}, {1e6 + 5, 2},
      {1e8 + 4, 2}, {1e8 + 5, 3}, {1e10 + 4, 3}, {1e10 + 5, 4}, {1e300, 4},
  };
  for (const auto& [guesses, score] : cases) {
    EXPECT_EQ(score_from_guesses(guesses), score) << guesses;
  }
}

}  // namespace
}  // namespace tarnwell::strength
