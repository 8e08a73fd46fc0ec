// One estimate: the reference year, the word index shared by the passphrase and the blocks
// its repeats are made of, and the guesses of each block already measured.
#pragma once

#include <map>

#include "optimiser.hpp"
#include "text.hpp"
#include "word_index.hpp"

namespace tarnwell::strength {

class Estimator final {
 public:
  explicit Estimator(int reference_year) : m_reference_year(reference_year) {}
  // Feeds hold on to the word index while they run.
  Estimator(const Estimator&) = delete;
  Estimator& operator=(const Estimator&) = delete;

  // The cheapest explanation of `password` and its guesses.
  [[nodiscard]] Explanation explain(TextView password);

  // The guesses of a repeated block, measured as a passphrase of its own. Blocks recur
  // (every "aa" repeats "a"), so each is measured once.
  [[nodiscard]] double repeat_base_guesses(TextView base);

  [[nodiscard]] int reference_year() const { return m_reference_year; }
  [[nodiscard]] WordIndex& words() { return m_words; }

 private:
  int m_reference_year;
  WordIndex m_words;
  std::map<Text, double, std::less<>, WipingAllocator<std::pair<const Text, double>>> m_bases;
};

}  // namespace tarnwell::strength
