// The six frequency lists read together one character at a time, as a prefix tree whose
// nodes are made the first time a passphrase reaches them: a short passphrase pays only for
// the prefixes it spells, and a long one walks known prefixes at the cost of a lookup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text.hpp"
#include "zxcvbn_data.hpp"

namespace tarnwell::strength {

// The longest word of the lists, in code units: walks and the words pending at each end
// are sized by it (a test holds the lists to it).
inline constexpr std::size_t k_longest_word = 23;

class WordIndex final {
 public:
  using Node = std::uint32_t;
  static constexpr Node k_root = 0;
  static constexpr Node k_none = 0xFFFFFFFF;

  WordIndex();

  // The node for the prefix of `node` followed by `c`, or k_none when no list has a word
  // starting so. The lists are ASCII, so no code unit at or above 0x80 leads anywhere.
  [[nodiscard]] Node child(Node node, char16_t c);

  // The rank in list `list` (reference order) of the word that is exactly the prefix of
  // `node`, or 0 when that list lacks it.
  [[nodiscard]] std::uint32_t rank(Node node, std::size_t list) const { return m_nodes[node].ranks[list]; }

  // Whether any list has the prefix of `node` as a word.
  [[nodiscard]] bool is_word(Node node) const { return m_nodes[node].is_word; }

 private:
  struct NodeData {
    // Per list, the words starting with the prefix: a contiguous range of the sorted list.
    std::array<std::uint32_t, data::k_dictionary_count> lo;
    std::array<std::uint32_t, data::k_dictionary_count> hi;
    std::array<std::uint16_t, data::k_dictionary_count> ranks;
    std::uint32_t depth;
    bool is_word;
  };

  [[nodiscard]] Node make_child(Node node, char16_t c);
  [[nodiscard]] Node hashed_child(Node node, char16_t c);
  void insert(std::uint64_t key, Node value);

  // Which prefixes exist tells what the passphrase spells, so both tables wipe themselves.
  std::vector<NodeData, WipingAllocator<NodeData>> m_nodes;
  // Open addressing from (node, character) to child, k_none included so that dead ends are
  // remembered too. A slot holds key + 1 in its high half (0 marks it free) and the child.
  std::vector<std::uint64_t, WipingAllocator<std::uint64_t>> m_slots;
  std::size_t m_used = 0;
  // Every walk starts at the root and most end a step or two later, so the children of the
  // root and of its children are also kept in plain tables, k_unknown until first asked.
  static constexpr Node k_unknown = k_none - 1;
  static constexpr std::size_t k_ascii = 0x80;
  std::vector<Node, WipingAllocator<Node>> m_shallow;  // k_ascii entries per shallow node
  std::vector<Node, WipingAllocator<Node>> m_shallow_row;  // per node: its row, or k_none
};

}  // namespace tarnwell::strength
