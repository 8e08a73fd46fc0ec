#include "tarnwell/strength/zxcvbn.hpp"

#include <ctime>

#include "estimator.hpp"
#include "text.hpp"

namespace tarnwell::strength {

int score_from_guesses(double guesses) {
  // An estimate carries at least one guess beyond its matches' own counts, so the margin
  // keeps an estimate built on exactly a power of ten in the lower score.
  constexpr double k_delta = 5;
  if (guesses < 1e3 + k_delta) {
    return 0;
  }
  if (guesses < 1e6 + k_delta) {
    return 1;
  }
  if (guesses < 1e8 + k_delta) {
    return 2;
  }
  if (guesses < 1e10 + k_delta) {
    return 3;
  }
  return 4;
}

int current_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    return 1970;
  }
  return local.tm_year + 1900;
}

Estimate estimate_strength(std::string_view utf8_passphrase, int reference_year) {
  const Text password = utf16_from_utf8(utf8_passphrase);
  Estimator estimator(reference_year);
  const Explanation explanation = estimator.explain(view(password));
  return Estimate{explanation.guesses, score_from_guesses(explanation.guesses),
                  {explanation.sequence.begin(), explanation.sequence.end()}};
}

int passphrase_score(std::string_view utf8_passphrase) {
  const Text password = utf16_from_utf8(utf8_passphrase);
  Estimator estimator(current_year());
  return score_from_guesses(estimator.explain(view(password)).guesses);
}

}  // namespace tarnwell::strength
