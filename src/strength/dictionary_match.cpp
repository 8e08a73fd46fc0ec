// Dictionary matches: frequency-list words in the lower-cased passphrase, read forwards
// and backwards.
#include <array>

#include "matching.hpp"

namespace tarnwell::strength {

void dictionary_match_from(TextView lower, std::size_t limit, std::size_t start, WordIndex& words, WordHits& out) {
  WordIndex::Node node = WordIndex::k_root;
  for (std::size_t j = start; j < limit; ++j) {
    node = words.child(node, lower[j]);
    if (node == WordIndex::k_none) {
      return;
    }
    if (!words.is_word(node)) {
      continue;
    }
    for (std::size_t d = 0; d < data::k_dictionary_count; ++d) {
      if (const std::uint32_t rank = words.rank(node, d); rank != 0) {
        out.push_back({start, j, rank, false});
      }
    }
  }
}

void reverse_dictionary_match_to(TextView reversed_lower, std::size_t limit, std::size_t end, WordIndex& words,
                                 WordHits& out) {
  // The reversed text read from the mirror of `end` onwards; the longest word starts
  // first in the passphrase, so the words are reported from the deepest node back.
  const std::size_t start = limit - 1 - end;
  std::array<WordIndex::Node, k_longest_word> path{};
  std::size_t depth = 0;
  WordIndex::Node node = WordIndex::k_root;
  for (std::size_t j = start; j < limit && depth < path.size(); ++j) {
    node = words.child(node, reversed_lower[j]);
    if (node == WordIndex::k_none) {
      break;
    }
    path[depth++] = node;
  }
  while (depth-- > 0) {
    const WordIndex::Node at = path[depth];
    if (!words.is_word(at)) {
      continue;
    }
    for (std::size_t d = 0; d < data::k_dictionary_count; ++d) {
      if (const std::uint32_t rank = words.rank(at, d); rank != 0) {
        out.push_back({end - depth, end, rank, true});
      }
    }
  }
}

}  // namespace tarnwell::strength
