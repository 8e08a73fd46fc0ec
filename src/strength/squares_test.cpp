#include "squares.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell::strength {
namespace {

// For each start, the shortest and longest block b with s[x, x+b) = s[x+b, x+2b) and no line
// terminator, found block by block: a square at x is a run of s[t] = s[t+b] at least b long.
struct Expected {
  std::vector<std::size_t> shortest;
  std::vector<std::size_t> longest;
};

Expected brute_force(const std::u16string& s) {
  Expected e{std::vector<std::size_t>(s.size(), 0), std::vector<std::size_t>(s.size(), 0)};
  for (std::size_t b = 1; 2 * b <= s.size(); ++b) {
    std::size_t run = 0;
    for (std::size_t t = s.size() - b; t-- > 0;) {
      run = s[t] == s[t + b] && !is_line_terminator(s[t]) ? run + 1 : 0;
      if (run >= b) {
        if (e.shortest[t] == 0) {
          e.shortest[t] = b;
        }
        e.longest[t] = b;
      }
    }
  }
  return e;
}

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : m_state(seed) {}
  std::size_t below(std::size_t n) {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::size_t>((z ^ (z >> 31)) % n);
  }

 private:
  std::uint64_t m_state;
};

std::u16string random_text(Rng& rng, std::size_t length, std::u16string_view alphabet) {
  std::u16string out;
  for (std::size_t k = 0; k < length; ++k) {
    out.push_back(alphabet[rng.below(alphabet.size())]);
  }
  return out;
}

// Texts with squares at every scale, none at all, blocks longer than those searched
// directly, near misses, and line terminators that split squares.
std::vector<std::u16string> texts() {
  std::vector<std::u16string> out;
  std::u16string fib_a = u"a";
  std::u16string fib_b = u"ab";
  while (fib_b.size() < 900) {
    std::u16string next = fib_b + fib_a;
    fib_a = fib_b;
    fib_b = next;
  }
  out.push_back(fib_b.substr(0, 900));
  out.push_back(fib_b.substr(7, 500));
  std::u16string thue_morse;
  for (unsigned k = 0; k < 700; ++k) {
    thue_morse.push_back(__builtin_popcount(k) % 2 != 0 ? u'b' : u'a');
  }
  out.push_back(thue_morse);
  Rng rng(7);
  for (int k = 0; k < 60; ++k) {
    // A long block repeated, with a stray letter breaking some copies.
    const std::u16string block = random_text(rng, 20 + rng.below(180), u"ab");
    std::u16string s = random_text(rng, rng.below(40), u"ab");
    for (std::size_t c = 2 + rng.below(3); c > 0; --c) {
      s += block;
    }
    if (k % 3 == 0) {
      s[rng.below(s.size())] = u'z';
    }
    s += block.substr(0, rng.below(block.size()));
    out.push_back(s);
  }
  for (int k = 0; k < 40; ++k) {
    out.push_back(random_text(rng, 50 + rng.below(600), k % 2 == 0 ? u"abc" : u"ab\n"));
  }
  out.push_back(std::u16string(300, u'a'));
  out.push_back(random_text(rng, 600, u"0123456789"));
  return out;
}

TEST(SquaresTest, FindsTheShortestAndLongestBlockAtEveryStart) {
  for (const std::u16string& s : texts()) {
    const TextView text(s);
    const SquareStarts found = find_squares(text);
    const Expected expected = brute_force(s);
    for (std::size_t x = 0; x < s.size(); ++x) {
      ASSERT_EQ(found.longest[x], expected.longest[x]) << "start " << x << " of a text of " << s.size();
      if (expected.longest[x] != 0) {
        ASSERT_EQ(shortest_square_block(text, found, x), expected.shortest[x])
            << "start " << x << " of a text of " << s.size();
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell::strength
