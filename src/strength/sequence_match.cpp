// Sequence matches: stretches whose consecutive code units differ by one fixed step of at
// most 5 either way (abc, 9753, zyx, and Greek or Cyrillic runs alike).
#include <cstdlib>

#include "matching.hpp"

namespace tarnwell::strength {

namespace {

constexpr int k_max_delta = 5;

}  // namespace

SequenceScanner::SequenceScanner(TextView password, const Pricer& price) : m_password(password), m_price(price) {
  if (password.size() >= 2) {
    m_last_delta = static_cast<int>(password[1]) - static_cast<int>(password[0]);
  }
}

// A run ends at k when the step to k + 1 differs from the run's (or the passphrase ends);
// the next run starts at k, sharing it.
void SequenceScanner::sequences_ending_at(std::size_t k, ScoredMatches& out) {
  const std::size_t n = m_password.size();
  if (n <= 1) {
    return;
  }
  int next_delta = m_last_delta;
  if (k + 1 < n) {
    next_delta = static_cast<int>(m_password[k + 1]) - static_cast<int>(m_password[k]);
    if (next_delta == m_last_delta) {
      return;
    }
  }
  const int size = std::abs(m_last_delta);
  if ((k - m_i > 1 || size == 1) && size > 0 && size <= k_max_delta) {
    Match m;
    m.pattern = Pattern::Sequence;
    m.i = m_i;
    m.j = k;
    m.ascending = m_last_delta > 0;
    out.push_back(m_price(m));
  }
  m_i = k;
  m_last_delta = next_delta;
}

}  // namespace tarnwell::strength
