// Sequence matches: stretches whose consecutive code units differ by one fixed step of at
// most 5 either way (abc, 9753, zyx, and Greek or Cyrillic runs alike).
#include <cstdlib>

#include "matching.hpp"

namespace tarnwell::strength {

namespace {

constexpr int k_max_delta = 5;

}  // namespace

Matches sequence_match(TextView password) {
  Matches matches;
  if (password.size() <= 1) {
    return matches;
  }
  auto consider = [&](std::size_t i, std::size_t j, int delta) {
    const int size = std::abs(delta);
    if ((j - i > 1 || size == 1) && size > 0 && size <= k_max_delta) {
      Match m;
      m.pattern = Pattern::Sequence;
      m.i = i;
      m.j = j;
      m.ascending = delta > 0;
      matches.push_back(m);
    }
  };
  std::size_t i = 0;
  int last_delta = static_cast<int>(password[1]) - static_cast<int>(password[0]);
  for (std::size_t k = 1; k < password.size(); ++k) {
    const int delta = static_cast<int>(password[k]) - static_cast<int>(password[k - 1]);
    if (delta == last_delta) {
      continue;
    }
    const std::size_t j = k - 1;
    consider(i, j, last_delta);
    i = j;
    last_delta = delta;
  }
  consider(i, password.size() - 1, last_delta);
  return matches;
}

}  // namespace tarnwell::strength
