// Repeat matches: a block written two or more times in a row, priced as the guesses of the
// block itself times the number of copies. The search follows the reference's regular
// expressions /(.+)\1+/ and /(.+?)\1+/: from the first position where any square starts,
// the longest and the shortest block of a square there, each followed by as many copies as
// there are; the longer of the two runs wins. Trying every block at every position, as the
// expressions do, is quadratic or worse; the squares are found for all positions at once.
#include <vector>

#include "matching.hpp"

namespace tarnwell::strength {

namespace {

// Copies of s[p, p+block) that follow it back to back, the block included.
std::size_t copies(TextView s, std::size_t p, std::size_t block) {
  std::size_t same = 0;
  while (p + block + same < s.size() && s[p + same] == s[p + block + same]) {
    ++same;
  }
  return 1 + same / block;
}

// The length of the shortest block of which `block` is one or more whole copies.
std::size_t primitive_root(TextView block) {
  std::vector<std::size_t, WipingAllocator<std::size_t>> border(block.size(), 0);
  for (std::size_t k = 1; k < block.size(); ++k) {
    std::size_t b = border[k - 1];
    while (b > 0 && block[k] != block[b]) {
      b = border[b - 1];
    }
    border[k] = block[k] == block[b] ? b + 1 : 0;
  }
  const std::size_t period = block.size() - border.back();
  return block.size() % period == 0 ? period : block.size();
}

}  // namespace

RepeatScanner::RepeatScanner(TextView password) : m_password(password), m_squares(find_squares(password)) {
  find_next();
}

void RepeatScanner::runs_ending_at(std::size_t k, RepeatRuns& out) {
  if (m_next && m_next->j == k) {
    out.push_back(*m_next);
    find_next();
  }
}

void RepeatScanner::find_next() {
  m_next.reset();
  std::size_t p = m_from;
  while (p < m_password.size() && m_squares.longest[p] == 0) {
    ++p;
  }
  if (p == m_password.size()) {
    m_from = p;
    return;
  }
  const std::size_t lazy_block = shortest_square_block(m_password, m_squares, p);
  const std::size_t greedy_block = m_squares.longest[p];
  const std::size_t greedy_length = greedy_block * copies(m_password, p, greedy_block);
  const std::size_t lazy_length = lazy_block * copies(m_password, p, lazy_block);
  std::size_t length = lazy_length;
  std::size_t base_length = lazy_block;
  if (greedy_length > lazy_length) {
    // The longest block may itself repeat a shorter one ("abab" in "abababab").
    length = greedy_length;
    base_length = primitive_root(m_password.substr(p, greedy_block));
  }
  m_next = RepeatRun{p, p + length - 1, base_length};
  m_from = p + length;
}

}  // namespace tarnwell::strength
