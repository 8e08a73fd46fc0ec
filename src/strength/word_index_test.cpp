#include "word_index.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tarnwell::strength {
namespace {

TEST(WordIndexTest, NoListWordIsLongerThanTheWalksAllowFor) {
  for (const data::Dictionary& dict : data::k_dictionaries) {
    for (std::size_t k = 0; k < dict.size(); ++k) {
      ASSERT_LE(dict.word(k).size(), k_longest_word) << dict.name << " " << k;
    }
  }
}

TEST(WordIndexTest, WalksEveryListAtOnce) {
  WordIndex words;
  // "pass" then "password": a word of some lists that other lists extend.
  WordIndex::Node node = WordIndex::k_root;
  for (const char16_t c : std::u16string_view(u"password")) {
    node = words.child(node, c);
    ASSERT_NE(node, WordIndex::k_none);
  }
  EXPECT_TRUE(words.is_word(node));
  EXPECT_EQ(words.rank(node, 0), 2u);  // "password" is the passwords list's second word
  EXPECT_EQ(words.child(node, u'\u00E9'), WordIndex::k_none);
  EXPECT_EQ(words.child(words.child(WordIndex::k_root, u'q'), u'\u0000'), WordIndex::k_none);
}

}  // namespace
}  // namespace tarnwell::strength
