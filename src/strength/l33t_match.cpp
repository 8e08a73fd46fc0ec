// L33t matches: frequency-list words that appear once some characters are read as the
// letters they stand for ("p4ssw0rd"). The reference tries every consistent reading of
// the stand-ins in turn and searches the whole passphrase under each; that costs one full
// search per reading, and random symbol-rich passphrases have hundreds of readings. Here
// one search walks every reading at once, noting for each word found which reading of
// which stand-in it relied on, and each word is then reported under every reading that
// agrees with it, in the reference's order.
#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "matching.hpp"
#include "word_search.hpp"

namespace tarnwell::strength {

namespace {

struct L33tEntry {
  char16_t letter;
  std::u16string_view subs;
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

// Distinct stand-ins across the table.
constexpr std::size_t k_max_stand_ins = 20;

// A letter and those of its stand-ins that occur in the passphrase.
struct RelevantSubs {
  char16_t letter;
  std::array<char16_t, 4> subs;
  std::size_t count;
};

using Table = std::vector<RelevantSubs, WipingAllocator<RelevantSubs>>;
// One reading: which stand-in is read as which letter, each stand-in at most once.
using Sub = std::vector<L33tSub, WipingAllocator<L33tSub>>;

struct SubLess {
  bool operator()(const Sub& a, const Sub& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const L33tSub& x, const L33tSub& y) {
      return x.l33t != y.l33t ? x.l33t < y.l33t : x.letter < y.letter;
    });
  }
};

Table relevant_l33t_subtable(TextView password) {
  Table table;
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

// Every reading in the reference's enumeration order: letter by letter, each stand-in of
// the letter extends every reading so far; a stand-in already taken by an earlier letter
// keeps that reading and adds one where it moves to the new letter. Repeats are dropped.
std::vector<Sub> enumerate_l33t_subs(const Table& table) {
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
    std::set<Sub, SubLess> seen;
    for (Sub& sub : next) {
      if (seen.insert(sub).second) {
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

// A word found under some reading: how each stand-in inside it was read (as itself when
// `letter` equals `l33t`).
struct Candidate {
  std::size_t i;
  std::size_t j;
  std::size_t dictionary;
  std::uint32_t rank;
  std::array<L33tSub, k_max_stand_ins> readings;
  std::size_t reading_count;
};

using Candidates = std::vector<Candidate, WipingAllocator<Candidate>>;

class Walker {
 public:
  Walker(TextView password, TextView lower, const Table& table)
      : m_password(password), m_lower(lower), m_table(table) {}

  Candidates run() {
    for (std::size_t i = 0; i < m_password.size(); ++i) {
      for (std::size_t d = 0; d < data::k_dictionaries.size(); ++d) {
        m_path = Candidate{i, i, d, 0, {}, 0};
        walk(i, all_words(data::k_dictionaries[d]));
      }
    }
    return std::move(m_found);
  }

 private:
  // Reads lower[p] in each way a reading allows and follows every way that still leads to
  // words. Lower-cased stand-ins are the stand-ins themselves, as no lower-casing yields a
  // digit or a symbol.
  void walk(std::size_t p, WordRange range) {
    if (p >= m_password.size()) {
      return;
    }
    const char16_t c = m_lower[p];
    if (!is_stand_in(c)) {
      step(p, range, c);
      return;
    }
    for (std::size_t k = 0; k < m_path.reading_count; ++k) {
      if (m_path.readings[k].l33t == c) {
        step(p, range, m_path.readings[k].letter);
        return;
      }
    }
    read_as(p, range, c, c);
    for (const RelevantSubs& entry : m_table) {
      if (std::find(entry.subs.begin(), entry.subs.begin() + static_cast<std::ptrdiff_t>(entry.count), c) !=
          entry.subs.begin() + static_cast<std::ptrdiff_t>(entry.count)) {
        read_as(p, range, c, entry.letter);
      }
    }
  }

  void read_as(std::size_t p, WordRange range, char16_t stand_in, char16_t as) {
    m_path.readings[m_path.reading_count++] = {stand_in, as};
    step(p, range, as);
    --m_path.reading_count;
  }

  void step(std::size_t p, WordRange range, char16_t as) {
    const data::Dictionary& dict = data::k_dictionaries[m_path.dictionary];
    const std::size_t depth = p - m_path.i;
    const WordRange next = narrow(dict, range, depth, as);
    if (next.empty()) {
      return;
    }
    if (const std::uint32_t rank = rank_of_prefix(dict, next, depth + 1); rank != 0 && p > m_path.i) {
      record(p, rank, dict.word(next.lo));
    }
    walk(p + 1, next);
  }

  // Keeps the word only if it differs from the plain lower-cased token: a word needing no
  // substitution is a dictionary match, not a l33t one. Single characters are left out,
  // or every "1" would be an "i" and every "4" an "a".
  void record(std::size_t j, std::uint32_t rank, std::string_view word) {
    const Text token_lower = to_lower(m_password.substr(m_path.i, j - m_path.i + 1));
    if (std::equal(token_lower.begin(), token_lower.end(), word.begin(), word.end(),
                   [](char16_t a, char b) { return a == static_cast<char16_t>(static_cast<unsigned char>(b)); })) {
      return;
    }
    Candidate c = m_path;
    c.j = j;
    c.rank = rank;
    m_found.push_back(c);
  }

  [[nodiscard]] bool is_stand_in(char16_t c) const {
    return std::any_of(m_table.begin(), m_table.end(), [&](const RelevantSubs& entry) {
      return std::find(entry.subs.begin(), entry.subs.begin() + static_cast<std::ptrdiff_t>(entry.count), c) !=
             entry.subs.begin() + static_cast<std::ptrdiff_t>(entry.count);
    });
  }

  TextView m_password;
  TextView m_lower;
  const Table& m_table;
  Candidate m_path{};
  Candidates m_found;
};

bool agrees(const Candidate& c, const Sub& sub) {
  for (std::size_t k = 0; k < c.reading_count; ++k) {
    const L33tSub& r = c.readings[k];
    const auto it = std::find_if(sub.begin(), sub.end(), [&](const L33tSub& s) { return s.l33t == r.l33t; });
    const char16_t as = it == sub.end() ? r.l33t : it->letter;
    if (as != r.letter) {
      return false;
    }
  }
  return true;
}

}  // namespace

Matches l33t_match(TextView password) {
  const Table table = relevant_l33t_subtable(password);
  Matches matches;
  if (table.empty()) {
    return matches;
  }
  std::vector<Sub> subs = enumerate_l33t_subs(table);
  for (Sub& sub : subs) {
    sub = in_key_order(sub);
  }
  const Text lower = to_lower(password);
  Candidates candidates = Walker(password, view(lower), table).run();
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.i != b.i) return a.i < b.i;
    if (a.j != b.j) return a.j < b.j;
    return a.dictionary < b.dictionary;
  });
  // The reference's order: by position, then reading, then list.
  for (std::size_t first = 0; first < candidates.size();) {
    std::size_t end = first;
    while (end < candidates.size() && candidates[end].i == candidates[first].i &&
           candidates[end].j == candidates[first].j) {
      ++end;
    }
    const TextView token = password.substr(candidates[first].i, candidates[first].j - candidates[first].i + 1);
    for (const Sub& sub : subs) {
      for (std::size_t k = first; k < end; ++k) {
        if (!agrees(candidates[k], sub)) {
          continue;
        }
        Match m;
        m.pattern = Pattern::Dictionary;
        m.i = candidates[k].i;
        m.j = candidates[k].j;
        m.rank = candidates[k].rank;
        m.l33t = true;
        for (const L33tSub& s : sub) {
          if (token.find(s.l33t) != TextView::npos) {
            m.subs[m.sub_count++] = s;
          }
        }
        matches.push_back(m);
      }
    }
    first = end;
  }
  return matches;
}

}  // namespace tarnwell::strength
