/*
 * Builds a list of sample passphrases, each tagged with its family: fixed edge and known cases
 * first, then random ones made from dictionary words, keyboard walks, repeats, sequences, dates,
 * random characters and Unicode text. make_corpus passes one generator with a fixed seed by
 * reference through the helpers, and each helper returns a piece of UTF-8 text that the loops join
 * and add. Because the generator's state is shared, adding, removing or reordering a draw changes
 * the entries generated after it.
 */
#include "corpus.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "zxcvbn_data.hpp"

namespace tarnwell::strength::oracle {

namespace {

// SplitMix64: tiny, and the same sequence everywhere (unlike the std distributions).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t next() {
    // The state moves on by a fixed step and the lines below only scramble a copy of it. The
    // arithmetic relies on unsigned wrap-around at 64 bits.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Both ends are included: between(1, 4) is 1 + below(4), so 1 to 4. `hi` must not be less than
  // `lo`, or the unsigned difference wraps.
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  // below(100) gives 0 to 99, so chance(0) never holds and chance(100) always does. A draw is used
  // up in either case.
  bool chance(unsigned percent) { return below(100) < percent; }
  // The vector must not be empty, since below(0) would divide by zero, and it must outlive the
  // returned reference.
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  std::uint64_t m_state;
};

// Picks the length by range, then spreads the bits over a lead byte and continuation bytes of six
// bits each. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates are not checked for,
// so callers must keep them out.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t cp : text) {
    append_utf8(out, cp);
  }
  return out;
}

// Words the reference resolves through JavaScript's object prototype rather than its lists
// (see the README of tools/zxcvbn): the one place where we knowingly differ.
bool prototype_name(std::string_view word) { return word == "constructor" || word == "__proto__"; }

std::string word_from(Rng& rng, std::size_t dictionary, std::size_t max_rank) {
  const data::Dictionary& dict = data::k_dictionaries[dictionary];
  // Draws again until a word fits, so the number of draws varies. At least one word in the
  // dictionary must have a rank within `max_rank`, or the loop does not end.
  while (true) {
    const std::size_t k = rng.below(dict.size());
    if (dict.ranks[k] <= max_rank && !prototype_name(dict.word(k))) {
      return std::string(dict.word(k));
    }
  }
}

std::string any_word(Rng& rng) {
  const std::size_t dictionary = rng.below(data::k_dictionary_count);
  // Half the calls stay within rank 2000. The other half allow ranks up to 40000, which takes in
  // the low ranks as well.
  return word_from(rng, dictionary, rng.chance(50) ? 2000 : 40000);
}

// The word must not be empty, because its first and last characters are accessed directly. The
// casts to unsigned char are needed since std::toupper is undefined for negative values other than
// EOF.
std::string capitalise(Rng& rng, std::string word) {
  switch (rng.below(6)) {
    case 0:
      break;
    case 1:
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      break;
    case 2:
      word.back() = static_cast<char>(std::toupper(static_cast<unsigned char>(word.back())));
      break;
    case 3:
      for (char& c : word) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      break;
    // Takes the draws 4 and 5, so scattered capitals are twice as likely as each other style. With
    // 35 percent per character, a word may also come out unchanged.
    default:
      for (char& c : word) {
        if (rng.chance(35)) {
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
      }
      break;
  }
  return word;
}

std::string leet(Rng& rng, std::string word, unsigned percent) {
  static constexpr std::array<std::pair<char, std::string_view>, 12> k_subs = {{
      {'a', "4@"}, {'b', "8"}, {'c', "({[<"}, {'e', "3"}, {'g', "69"}, {'i', "1!|"},
      {'l', "1|7"}, {'o', "0"}, {'s', "$5"}, {'t', "+7"}, {'x', "%"}, {'z', "2"},
  }};
  for (char& c : word) {
    for (const auto& [letter, subs] : k_subs) {
      if (std::tolower(static_cast<unsigned char>(c)) == letter && rng.chance(percent)) {
        c = subs[rng.below(subs.size())];
      }
    }
  }
  return word;
}

std::string random_from(Rng& rng, std::string_view alphabet, std::size_t length) {
  std::string out;
  for (std::size_t k = 0; k < length; ++k) {
    out.push_back(alphabet[rng.below(alphabet.size())]);
  }
  return out;
}

std::string digits(Rng& rng, std::size_t length) { return random_from(rng, "0123456789", length); }

// Steps from key to neighbouring key, mostly holding its direction. The result can be shorter than
// `length` when the walk reaches a key it cannot leave.
std::string keyboard_walk(Rng& rng, const data::Graph& graph, std::size_t length) {
  const data::GraphKey* key = &graph.keys[rng.below(graph.keys.size())];
  std::string out(1, key->key);
  std::size_t direction = rng.below(graph.slots);
  while (out.size() < length) {
    // Turns on 35 percent of the steps, and also whenever the current key has no neighbour in the
    // present direction.
    if (!rng.chance(65) || key->neighbours[direction][0] == '\0') {
      std::size_t tries = 0;
      do {
        // May draw the old direction again. After 50 draws without a neighbour the search gives
        // up, so a key with none cannot hang the loop.
        direction = rng.below(graph.slots);
      } while (key->neighbours[direction][0] == '\0' && ++tries < 50);
      if (key->neighbours[direction][0] == '\0') {
        break;
      }
    }
    const auto& cell = key->neighbours[direction];
    // A cell can hold a second character for the same neighbour, which is written 15 percent of
    // the time when there is one.
    const char next = cell[1] != '\0' && rng.chance(15) ? cell[1] : cell[0];
    out.push_back(next);
    // The next key is looked up by the cell's first character even if the second was written,
    // because that is what GraphKey::key is compared with.
    const char base = cell[0];
    const data::GraphKey* found = nullptr;
    for (const data::GraphKey& k : graph.keys) {
      if (k.key == base) {
        found = &k;
      }
    }
    // The character is already in the output, so the walk ends with it when no key entry exists to
    // continue from.
    if (found == nullptr) {
      break;
    }
    key = found;
  }
  return out;
}

std::string sequence_of(char32_t start, int delta, std::size_t length) {
  std::u32string out;
  // Signed and wide, so that a falling sequence goes below zero and stops instead of wrapping to a
  // huge code point.
  auto cp = static_cast<std::int64_t>(start);
  // Stops before 0 and before the surrogates at 0xD800, so the text may be shorter than `length`.
  // From '!' (33) with delta -6 it holds 33, 27, 21, 15, 9 and 3, six characters even if 12 were
  // asked for.
  for (std::size_t k = 0; k < length && cp > 0 && cp < 0xD800; ++k) {
    out.push_back(static_cast<char32_t>(cp));
    cp += delta;
  }
  return utf8(out);
}

std::string date_text(Rng& rng) {
  const int year = static_cast<int>(rng.between(1890, 2049));
  const int month = static_cast<int>(rng.between(1, 12));
  // The day is drawn without regard to the month, so dates such as 31/2 occur.
  const int day = static_cast<int>(rng.between(1, 31));
  // Pads to two digits: 4 becomes "04". For the year 2005, 2005 % 100 is 5, which gives "05".
  auto two = [](int v) {
    std::string out = std::to_string(v);
    return out.size() < 2 ? out.insert(0, 1, '0') : out;
  };
  const std::string y = rng.chance(50) ? std::to_string(year) : two(year % 100);
  const std::string m = rng.chance(50) ? std::to_string(month) : two(month);
  const std::string d = rng.chance(50) ? std::to_string(day) : two(day);
  // The empty separator is listed twice, so two in nine dates run their parts together.
  static const std::vector<std::string> k_separators = {"", "", "/", "-", ".", "_", " ", "\\", ":"};
  const std::string& s = rng.pick(k_separators);
  switch (rng.below(4)) {
    case 0:
      return d + s + m + s + y;
    case 1:
      return m + s + d + s + y;
    case 2:
      return y + s + m + s + d;
    // One result in four is no date but a plain run of 4 to 8 digits. The draws for the date parts
    // have been made by then all the same.
    default:
      return digits(rng, rng.between(4, 8));
  }
}

// Code points outside ASCII in several scripts and planes.
const std::vector<char32_t>& unicode_letters() {
  // Built once, on the first call, and kept for the whole run, so references picked from it stay
  // valid.
  static const std::vector<char32_t> letters = [] {
    std::vector<char32_t> v;
    for (char32_t c = 0xA1; c <= 0xFF; ++c) v.push_back(c);          // Latin-1
    for (char32_t c = 0x100; c <= 0x17F; ++c) v.push_back(c);        // Latin Extended-A
    for (char32_t c = 0x391; c <= 0x3C9; ++c) v.push_back(c);        // Greek
    for (char32_t c = 0x410; c <= 0x44F; ++c) v.push_back(c);        // Cyrillic
    // Single picks from further scripts, along with special cases: U+212A, the Kelvin sign,
    // lower-cases to an ASCII k, and the code points above U+FFFF take four bytes in UTF-8 and two
    // units in UTF-16.
    for (char32_t c : {U'\u05D0', U'\u05E9', U'\u0627', U'\u0644', U'\u0905', U'\u0915', U'\u0E01', U'\u3042', U'\u30A2', U'\u4E2D', U'\u6587', U'\uAC00',
                       U'\u212A', U'\u212B', U'\u0130', U'\u1E9E', U'\u2126', U'\uFB01', U'\uFF21', U'\uFF41', U'\U00010400', U'\U0001F600', U'\U0001F511',
                       U'\U0001D400', U'\U00020BB7'}) {
      v.push_back(c);
    }
    return v;
  }();
  return letters;
}

// `length` counts code points, not bytes.
std::string unicode_text(Rng& rng, std::size_t length) {
  std::string out;
  for (std::size_t k = 0; k < length; ++k) {
    append_utf8(out, rng.pick(unicode_letters()));
  }
  return out;
}

// Swaps one or more letters of an ASCII word for accented or look-alike ones.
std::string accent(Rng& rng, std::string word) {
  // The first character of each list is the plain letter to look for and the rest are its
  // replacements, which is why the pick below starts at index 1.
  static const std::vector<std::u32string> k_for = {
      U"aàáâãäåāą", U"eèéêëēę", U"iìíîïīİ", U"oòóôõöøō", U"uùúûüū", U"nñń", U"cçć", U"sśšß", U"zźżž", U"yýÿ",
      U"kK", U"AÀÁÂÃÄÅ", U"EÈÉÊË", U"OÒÓÔÕÖØ"};
  std::string out;
  bool changed = false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char c = word[k];
    bool done = false;
    for (const std::u32string& options : k_for) {
      // Each letter with a list changes 30 percent of the time. The last one is forced if nothing
      // has changed yet: in "tea" the a must change when the e did not.
      if (static_cast<char32_t>(static_cast<unsigned char>(c)) == options[0] && (rng.chance(30) || (!changed && k + 1 == word.size()))) {
        append_utf8(out, options[rng.between(1, options.size() - 1)]);
        done = changed = true;
        break;
      }
    }
    if (!done) {
      out.push_back(c);
    }
  }
  // Reached when the last letter has no list and no earlier one was changed, as can happen with
  // "cat". Appending a character makes sure the result still differs from the word.
  if (!changed) {
    append_utf8(out, rng.pick(unicode_letters()));
  }
  return out;
}

const std::vector<std::string>& separators() {
  // The space is listed twice to double its weight, to two in ten.
  static const std::vector<std::string> v = {"", " ", " ", "-", "_", ".", ",", "1", "!", "/"};
  return v;
}

const std::vector<std::string>& unicode_separators() {
  static const std::vector<std::string> v = {"\u00A0", "\u00B7", "\u2014", "\u3000", "\u2028", "\u00E9", "\U0001F511"};
  return v;
}

}  // namespace

std::vector<CorpusEntry> make_corpus() {
  Rng rng(0x7A78637662ULL);
  std::vector<CorpusEntry> corpus;
  auto add = [&](std::string family, std::string text) { corpus.push_back({std::move(family), std::move(text)}); };

  add("edge", "");
  // The 95 printable ASCII characters, each as an entry of its own.
  for (char c = ' '; c <= '~'; ++c) {
    add("edge", std::string(1, c));
  }
  // These literals use no random draws, so changing the list leaves the generated entries as they
  // are. Some contain tabs or newlines, so an entry is not always a single line.
  for (const char* text : {"password", "hunter2", "correct horse battery staple", "Tr0ub4dor&3", "P@ssw0rd",
                           "zxcvbn", "qwER43@!", "D0g..................", "abcdefghijk987654321", "neverforget13/3/1997",
                           "1qaz2wsx3edc", "temppass22", "briansmith", "briansmith4mayor", "password1", "viking",
                           "thx1138", "ScoRpi0ns", "do you know", "ryanhunter2000", "rianhunter2000", "asdfghju7654rewq",
                           "AOEUIDHG&*()LS_", "12345678", "defghi6789", "rosebud", "Rosebud", "ROSEBUD", "rosebuD",
                           "ros3bud99", "r0s3bud99", "R0$38uD99", "verlineVANDERMARK", "eheuczkqyq", "rWibMFACxAUGZmxhVncy",
                           "Ba9ZyWABu99[BK#6MBgbH88Tofv)vs$w", "a\nb\na\nb", "ab\nab\nab", "\t\t\t\t", "1/1/91",
                           "11.11.1991", "2015_06_04", "1991", "19911991", "abcabcabc", "aaaaaaaaaaaaaaaaaaaa"}) {
    add("known", text);
  }

  for (int k = 0; k < 500; ++k) {
    // The first 150 entries come from ranks up to 200, the other 350 from ranks up to 30000.
    add("common password", word_from(rng, 0, k < 150 ? 200 : 30000));
  }
  for (int k = 0; k < 1000; ++k) {
    std::string w = any_word(rng);
    if (rng.chance(70)) w = capitalise(rng, w);
    if (rng.chance(60)) w = leet(rng, w, 50);
    // Reversal comes before the digits and symbols are attached, so those keep their order and
    // place.
    if (rng.chance(10)) w = std::string(w.rbegin(), w.rend());
    if (rng.chance(40)) w += rng.chance(50) ? digits(rng, rng.between(1, 4)) : random_from(rng, "!@#$%&*?.", 1);
    if (rng.chance(15)) w = digits(rng, rng.between(1, 3)) + w;
    add("word with capitals and l33t", w);
  }
  for (int k = 0; k < 200; ++k) {
    // Stand-ins that several letters share (1, |, 7) and runs of them around words.
    std::string w = leet(rng, any_word(rng), 90);
    if (rng.chance(50)) w = random_from(rng, "4@8({[<3691!|70$5+%2", rng.between(1, 6)) + w;
    if (rng.chance(50)) w += leet(rng, any_word(rng), 70);
    add("l33t stand-ins", w);
  }
  for (const data::Graph* graph : data::k_graphs) {
    // 160 entries for each graph, with the graph's name in the family so that the layouts can be
    // told apart.
    for (int k = 0; k < 160; ++k) {
      std::string w = keyboard_walk(rng, *graph, rng.between(3, 16));
      if (rng.chance(20)) w += digits(rng, rng.between(1, 3));
      if (rng.chance(15)) w = any_word(rng) + w;
      add(std::string("keyboard walk ") + std::string(graph->name), w);
    }
  }
  for (int k = 0; k < 320; ++k) {
    std::string block;
    switch (rng.below(4)) {
      case 0:
        block = random_from(rng, "abcdefghijklmnopqrstuvwxyz0123456789!@#", rng.between(1, 4));
        break;
      case 1:
        block = any_word(rng);
        break;
      case 2:
        block = keyboard_walk(rng, *data::k_graphs[0], rng.between(3, 6));
        break;
      default:
        // With only two letters the block is often a repeat itself: "abab" taken twice is really
        // "ab" four times.
        block = random_from(rng, "ab", rng.between(2, 5));
        break;
    }
    std::string w;
    const std::size_t times = rng.between(2, 6);
    for (std::size_t t = 0; t < times; ++t) w += block;
    if (rng.chance(30)) w = any_word(rng) + w;
    if (rng.chance(30)) w += digits(rng, rng.between(1, 3));
    add("repeat", w);
  }
  for (int k = 0; k < 320; ++k) {
    static const std::vector<char32_t> starts = {'a', 'b', 'f', 'k', 'p', 'z', 'A', 'J', 'Z', '0', '1', '5', '9', '!', '[', 'm'};
    const char32_t start = rng.pick(starts);
    const int size = static_cast<int>(rng.between(1, 6));
    // Steps of 1 to 6 in either direction, so "aceg" and "zwtq" occur as well as plain
    // alphabetical runs.
    const int delta = rng.chance(50) ? size : -size;
    std::string w = sequence_of(start, delta, rng.between(2, 12));
    if (rng.chance(30)) w = any_word(rng) + w;
    if (rng.chance(20)) w += sequence_of(rng.pick(starts), rng.chance(50) ? 1 : -1, rng.between(3, 6));
    add("sequence", w);
  }
  for (int k = 0; k < 520; ++k) {
    std::string w;
    switch (rng.below(5)) {
      case 0:
        w = std::to_string(rng.between(1880, 2040));
        break;
      case 1:
        w = any_word(rng) + std::to_string(rng.between(1900, 2030));
        break;
      case 2:
        w = date_text(rng);
        break;
      case 3:
        w = any_word(rng) + date_text(rng);
        break;
      default:
        // Two independent dates, each with its own order and separator, joined by one symbol.
        w = date_text(rng) + random_from(rng, "!.-", 1) + date_text(rng);
        break;
    }
    add("date and year", w);
  }
  static const std::vector<std::string_view> alphabets = {
      "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789", "0123456789abcdef",
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
      "!@#$%^&*()_+-=[]{};:,.<>/?|~`"};
  for (int k = 0; k < 1050; ++k) {
    // The first 1000 are 1 to 40 characters long, and the last 50 are 60 to 130.
    const std::size_t length = k < 1000 ? rng.between(1, 40) : rng.between(60, 130);
    add("random", random_from(rng, rng.pick(alphabets), length));
  }
  for (int k = 0; k < 820; ++k) {
    const std::size_t words = rng.between(2, 6);
    const std::string& separator = rng.pick(separators());
    std::string w;
    for (std::size_t t = 0; t < words; ++t) {
      // A phrase mostly keeps one separator, but 15 percent of the gaps draw afresh, which may
      // give the same one again.
      if (t > 0) w += rng.chance(85) ? separator : rng.pick(separators());
      // Half the words come from dictionary 1. The rest come from any dictionary, that one
      // included.
      std::string word = word_from(rng, rng.chance(50) ? 1 : rng.below(data::k_dictionary_count), rng.chance(50) ? 5000 : 40000);
      if (rng.chance(20)) word = capitalise(rng, word);
      if (rng.chance(8)) word = leet(rng, word, 40);
      w += word;
    }
    if (rng.chance(15)) w += digits(rng, rng.between(1, 4));
    add("multi-word passphrase", w);
  }
  for (int k = 0; k < 700; ++k) {
    std::string w;
    // Eight equally likely shapes; `default` stands for the draw 6 alone.
    switch (rng.below(8)) {
      case 7:
        // Lower-casing U+0130 lengthens the text ahead of the l33t word.
        w = "\u0130" + leet(rng, any_word(rng), 60) + (rng.chance(50) ? "\u0130" : "");
        break;
      case 0:
        w = accent(rng, any_word(rng));
        break;
      case 1:
        w = capitalise(rng, any_word(rng)) + rng.pick(unicode_separators()) + any_word(rng);
        break;
      case 2:
        w = unicode_text(rng, rng.between(1, 16));
        break;
      case 3:
        w = any_word(rng) + unicode_text(rng, rng.between(1, 3)) + digits(rng, rng.between(0, 4));
        break;
      case 4: {
        static const std::vector<char32_t> starts = {0x3B1, 0x391, 0x430, 0x410, 0x3042, 0xE0, 0x1F600, 0x5D0};
        w = sequence_of(rng.pick(starts), rng.chance(50) ? 1 : -static_cast<int>(rng.between(1, 3)), rng.between(3, 9));
        break;
      }
      case 5: {
        // Dates whose separator is white space outside ASCII.
        static const std::vector<std::string> spaces = {"\u00A0", "\u3000", "\u2028", "\u202F", "\u2003", "\u00B7"};
        // One separator is used in both gaps. U+00B7 is the one in the list that is not white
        // space.
        const std::string& s = rng.pick(spaces);
        // Days end at 28, so the date exists in every month.
        w = std::to_string(rng.between(1, 28)) + s + std::to_string(rng.between(1, 12)) + s +
            std::to_string(rng.between(1950, 2030));
        break;
      }
      default: {
        std::string u = unicode_text(rng, rng.between(1, 3));
        // A block of one to three code points repeated three times, so the repeating unit is
        // several bytes long even when it is a single character.
        w = u + u + u + any_word(rng);
        break;
      }
    }
    add("unicode", w);
  }
  return corpus;
}

}  // namespace tarnwell::strength::oracle
