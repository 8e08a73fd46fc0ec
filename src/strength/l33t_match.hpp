// L33t matches: frequency-list words that appear once some characters are read as the
// letters they stand for ("p4ssw0rd"), found one start at a time.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <vector>

#include "match.hpp"
#include "text.hpp"
#include "word_index.hpp"

namespace tarnwell::strength {

class L33tMatcher final {
 public:
  // A word found, and where the reference puts it among the words at the same place: by
  // the first reading of the stand-ins under which it is found, then by list.
  struct Found {
    Match match;
    std::size_t reading;
    std::size_t list;
  };
  using Founds = std::vector<Found, WipingAllocator<Found>>;

  // `lower` is the lower-cased `password`; both must outlive the matcher.
  L33tMatcher(TextView password, TextView lower, WordIndex& words);

  // The l33t words starting at `start`, by end.
  void match_from(std::size_t start, Founds& out);

 private:
  // Distinct stand-ins across the l33t table.
  static constexpr std::size_t k_max_stand_ins = 20;

  // One reading: which stand-in is read as which letter, each stand-in at most once, in
  // the order the reference's object iterates it.
  using Reading = std::vector<L33tSub, WipingAllocator<L33tSub>>;
  // How each stand-in met so far on a walk is read (as itself where `letter` equals
  // `l33t`), indexed by the stand-in's slot; 0 where none was met.
  using Constraint = std::array<char16_t, k_max_stand_ins>;

  struct Letters {
    std::array<char16_t, 3> letters;
    std::size_t count;
  };

  void walk(std::size_t p, WordIndex::Node node);
  void step(std::size_t p, WordIndex::Node node, char16_t as);
  void record(std::size_t j, WordIndex::Node node);
  [[nodiscard]] std::size_t first_reading();

  TextView m_password;
  TextView m_lower;
  WordIndex& m_words;
  std::vector<Reading> m_readings;
  // For ASCII code units: the slot of the stand-in (k_max_stand_ins if none), and the
  // letters it may stand for.
  std::array<std::size_t, 128> m_slot{};
  std::array<Letters, k_max_stand_ins> m_letters{};
  std::array<char16_t, k_max_stand_ins> m_stand_in{};
  std::size_t m_slots = 0;
  std::map<Constraint, std::size_t, std::less<>, WipingAllocator<std::pair<const Constraint, std::size_t>>> m_first;

  // The walk in progress.
  std::size_t m_start = 0;
  Constraint m_constraint{};
  Text m_spelled;
  Founds* m_out = nullptr;
};

}  // namespace tarnwell::strength
