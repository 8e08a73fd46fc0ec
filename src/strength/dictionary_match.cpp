// Dictionary matches: frequency-list words in the lower-cased passphrase, read forwards,
// backwards, and through l33t substitutions.
#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "matching.hpp"
#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

namespace {

struct L33tEntry {
  char16_t letter;
  std::u16string_view subs;
};

// A letter and those of its stand-ins that occur in the passphrase.
struct RelevantSubs {
  char16_t letter;
  std::array<char16_t, 4> subs;
  std::size_t count;
};

// Letters and the characters that stand for them, in the reference's order.
constexpr std::array<L33tEntry, 12> k_l33t_table = {{
    {u'a', u"4@"},
    {u'b', u"8"},
    {u'c', u"({[<"},
    {u'e', u"3"},
    {u'g', u"69"},
    {u'i', u"1!|"},
    {u'l', u"1|7"},
    {u'o', u"0"},
    {u's', u"$5"},
    {u't', u"+7"},
    {u'x', u"%"},
    {u'z', u"2"},
}};

void sort_by_position(Matches& matches) {
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
}

// Calls found(i, j, rank) for every word of every list that equals lower[i..j], j < len,
// for each i in turn and for each list in order. Words are ASCII, so a non-ASCII code unit
// ends every word through it; the sorted lists let each longer candidate narrow the range
// of words that share its prefix, and an empty range ends the search from i.
template <class Found>
void find_words(TextView lower, std::size_t len, Found&& found) {
  for (std::size_t i = 0; i < len; ++i) {
    for (const data::Dictionary& dict : data::k_dictionaries) {
      std::size_t lo = 0;
      std::size_t hi = dict.size();
      for (std::size_t j = i; j < len && j < lower.size(); ++j) {
        const char16_t c = lower[j];
        if (c >= 0x80) {
          break;
        }
        const std::size_t depth = j - i;
        // Within [lo, hi) every word starts with lower[i..j-1]; the one as long as that
        // prefix, if any, sorts first, the rest by their next character.
        auto at = [&](std::size_t k) { return static_cast<char16_t>(static_cast<unsigned char>(dict.word(k)[depth])); };
        while (lo < hi && dict.word(lo).size() <= depth) {
          ++lo;
        }
        std::size_t a = lo;
        std::size_t b = hi;
        while (a < b) {
          const std::size_t mid = a + (b - a) / 2;
          if (at(mid) < c) {
            a = mid + 1;
          } else {
            b = mid;
          }
        }
        lo = a;
        b = hi;
        while (a < b) {
          const std::size_t mid = a + (b - a) / 2;
          if (at(mid) <= c) {
            a = mid + 1;
          } else {
            b = mid;
          }
        }
        hi = a;
        if (lo == hi) {
          break;
        }
        if (dict.word(lo).size() == depth + 1) {
          found(i, j, static_cast<std::uint32_t>(dict.ranks[lo]));
        }
      }
    }
  }
}

Match dictionary_word(std::size_t i, std::size_t j, std::uint32_t rank) {
  Match m;
  m.pattern = Pattern::Dictionary;
  m.i = i;
  m.j = j;
  m.rank = rank;
  return m;
}

using Sub = std::vector<L33tSub, WipingAllocator<L33tSub>>;

// The substitutions worth trying: for each letter, those of its stand-ins that occur.
std::vector<RelevantSubs, WipingAllocator<RelevantSubs>> relevant_l33t_subtable(TextView password) {
  std::vector<RelevantSubs, WipingAllocator<RelevantSubs>> table;
  for (const L33tEntry& entry : k_l33t_table) {
    RelevantSubs present{entry.letter, {}, 0};
    for (const char16_t s : entry.subs) {
      if (password.find(s) != TextView::npos) {
        present.subs[present.count++] = s;
      }
    }
    if (present.count > 0) {
      table.push_back(present);
    }
  }
  return table;
}

// Every way to read the stand-ins as letters, one stand-in per letter and one letter per
// stand-in, in the reference's enumeration order: letter by letter, each stand-in of the
// letter extends every reading so far; a stand-in already taken by an earlier letter keeps
// that reading and adds one where it moves to the new letter. Exact repeats are dropped.
std::vector<Sub> enumerate_l33t_subs(std::span<const RelevantSubs> table) {
  std::vector<Sub> subs(1);
  for (const RelevantSubs& entry : table) {
    std::vector<Sub> next;
    for (std::size_t k = 0; k < entry.count; ++k) {
      const char16_t l33t = entry.subs[k];
      for (const Sub& sub : subs) {
        auto dup = std::find_if(sub.begin(), sub.end(), [&](const L33tSub& s) { return s.l33t == l33t; });
        if (dup == sub.end()) {
          Sub extended = sub;
          extended.push_back({l33t, entry.letter});
          next.push_back(std::move(extended));
        } else {
          Sub alternative = sub;
          alternative.erase(alternative.begin() + (dup - sub.begin()));
          alternative.push_back({l33t, entry.letter});
          next.push_back(sub);
          next.push_back(std::move(alternative));
        }
      }
    }
    subs.clear();
    for (Sub& sub : next) {
      const bool seen = std::any_of(subs.begin(), subs.end(), [&](const Sub& kept) {
        return std::equal(kept.begin(), kept.end(), sub.begin(), sub.end(),
                          [](const L33tSub& x, const L33tSub& y) { return x.l33t == y.l33t && x.letter == y.letter; });
      });
      if (!seen) {
        subs.push_back(std::move(sub));
      }
    }
  }
  return subs;
}

// A reading as the reference's object iterates it: digit keys in numeric order first, then
// the other stand-ins in the order they were added.
Sub in_key_order(const Sub& sub) {
  Sub ordered;
  for (char16_t d = u'0'; d <= u'9'; ++d) {
    for (const L33tSub& s : sub) {
      if (s.l33t == d) {
        ordered.push_back(s);
      }
    }
  }
  for (const L33tSub& s : sub) {
    if (!is_digit(s.l33t)) {
      ordered.push_back(s);
    }
  }
  return ordered;
}

}  // namespace

Matches dictionary_match(TextView password) {
  const Text lower = to_lower(password);
  Matches matches;
  find_words(view(lower), password.size(), [&](std::size_t i, std::size_t j, std::uint32_t rank) {
    matches.push_back(dictionary_word(i, j, rank));
  });
  sort_by_position(matches);
  return matches;
}

Matches reverse_dictionary_match(TextView password) {
  const Text reversed(password.rbegin(), password.rend());
  Matches matches = dictionary_match(view(reversed));
  const std::size_t last = password.size() - 1;
  for (Match& m : matches) {
    m.reversed = true;
    const std::size_t i = last - m.j;
    m.j = last - m.i;
    m.i = i;
  }
  sort_by_position(matches);
  return matches;
}

Matches l33t_match(TextView password) {
  const auto table = relevant_l33t_subtable(password);
  Matches matches;
  for (const Sub& sub_in_order : enumerate_l33t_subs(table)) {
    if (sub_in_order.empty()) {
      break;
    }
    const Sub sub = in_key_order(sub_in_order);
    Text subbed(password.begin(), password.end());
    for (char16_t& c : subbed) {
      for (const L33tSub& s : sub) {
        if (s.l33t == c) {
          c = s.letter;
          break;
        }
      }
    }
    const Text lower = to_lower(view(subbed));
    find_words(view(lower), password.size(), [&](std::size_t i, std::size_t j, std::uint32_t rank) {
      // Single characters would make every "1" an "i" and every "4" an "a".
      if (j == i) {
        return;
      }
      const TextView token = password.substr(i, j - i + 1);
      const Text token_lower = to_lower(token);
      if (view(token_lower) == view(lower).substr(i, j - i + 1)) {
        return;  // no substitution inside this word
      }
      Match m = dictionary_word(i, j, rank);
      m.l33t = true;
      for (const L33tSub& s : sub) {
        if (token.find(s.l33t) != TextView::npos) {
          m.subs[m.sub_count++] = s;
        }
      }
      matches.push_back(m);
    });
  }
  sort_by_position(matches);
  return matches;
}

}  // namespace tarnwell::strength
