// The strength oracle: "emit FILE" writes the corpus (one hex-encoded UTF-8 string per
// line, "-" for the empty one); "compare FILE REFERENCE" scores the corpus again and
// compares with the reference's "<score> <guesses>" lines. Fails when the ASCII strings
// agree less than 100% or the others less than 99.5%.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "tarnwell/strength/zxcvbn.hpp"

namespace {

using tarnwell::strength::oracle::CorpusEntry;

// Writes two lowercase digits per byte, high half first, so "é" (bytes C3 A9) becomes "c3a9". A
// string holding a newline therefore still takes one line in the corpus file.
std::string to_hex(const std::string& text) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; without this cast a byte such as 0xC3 could be negative and index
    // outside k_digits.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(k_digits[b >> 4]);
    out.push_back(k_digits[b & 15]);
  }
  return out;
}

bool is_ascii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// Escapes only newline and tab, to keep a report entry on one line. A literal backslash passes
// unchanged, so the hex printed beside it is what tells the two apart.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int emit(const std::string& path) {
  std::ofstream out(path);
  for (const CorpusEntry& e : tarnwell::strength::oracle::make_corpus()) {
    out << (e.text.empty() ? "-" : to_hex(e.text)) << '\n';
  }
  // Closing flushes the buffer, so a write that fails only at that point is still caught by the
  // check below.
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << '\n';
    return 1;
  }
  return 0;
}

struct Tally {
  std::size_t total = 0;
  std::size_t same_score = 0;
  std::size_t same_guesses = 0;
};

// An empty group counts as 100%, which avoids dividing by zero and lets a corpus without such
// strings pass.
double percent(std::size_t part, std::size_t whole) {
  return whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

int compare(const std::string& corpus_path, const std::string& reference_path) {
  const std::vector<CorpusEntry> corpus = tarnwell::strength::oracle::make_corpus();
  std::ifstream corpus_in(corpus_path);
  std::ifstream reference(reference_path);
  // The reference file opens with the year it was scored for. Our estimator gets the same year, so
  // scores that depend on the date stay comparable.
  int year = 0;
  if (!(reference >> year)) {
    std::cerr << "cannot read the reference's year from " << reference_path << '\n';
    return 1;
  }
  std::string line;
  std::size_t lines = 0;
  while (std::getline(corpus_in, line)) {
    ++lines;
  }
  if (lines != corpus.size()) {
    std::cerr << "the corpus file has " << lines << " lines, the generator " << corpus.size() << '\n';
    return 1;
  }

  Tally ascii;
  Tally other;
  std::map<std::string, Tally> by_family;
  std::size_t shown = 0;
  // Entries and reference lines are paired by position alone, so make_corpus() must keep the order
  // it had when the corpus was emitted.
  for (const CorpusEntry& e : corpus) {
    int ref_score = -1;
    std::string ref_guesses_text;
    if (!(reference >> ref_score >> ref_guesses_text)) {
      std::cerr << "the reference ended early\n";
      return 1;
    }
    // The guesses are read as text so that a mismatch can be reported exactly as the reference
    // wrote it.
    const double ref_guesses = std::strtod(ref_guesses_text.c_str(), nullptr);
    const tarnwell::strength::Estimate ours = tarnwell::strength::estimate_strength(e.text, year);
    const bool same_score = ours.score == ref_score;
    // Exact equality with no tolerance: a difference in the last bit counts as a mismatch, and
    // %.17g below prints enough digits to show it.
    const bool same_guesses = ours.guesses == ref_guesses;
    // Each entry counts twice, once by character set and once by family; operator[] creates a
    // zeroed tally for a new family.
    for (Tally* t : {is_ascii(e.text) ? &ascii : &other, &by_family[e.family]}) {
      ++t->total;
      t->same_score += same_score ? 1 : 0;
      t->same_guesses += same_guesses ? 1 : 0;
    }
    // The limit of 40 applies to the printing only; later mismatches still reach the tallies.
    if ((!same_score || !same_guesses) && shown < 40) {
      ++shown;
      std::printf("differs: [%s] \"%s\" (%s): ours %d %.17g, reference %d %s\n", e.family.c_str(),
                  printable(e.text).c_str(), to_hex(e.text).c_str(), ours.score, ours.guesses, ref_score,
                  ref_guesses_text.c_str());
    }
  }

  std::printf("strength oracle: %zu strings, reference year %d\n", corpus.size(), year);
  for (const auto& [family, t] : by_family) {
    std::printf("  %-28s %5zu strings: scores %6.2f%%, guesses %6.2f%%\n", family.c_str(), t.total,
                percent(t.same_score, t.total), percent(t.same_guesses, t.total));
  }
  std::printf("ASCII:     %zu/%zu identical scores (%.2f%%), %zu identical guesses\n", ascii.same_score, ascii.total,
              percent(ascii.same_score, ascii.total), ascii.same_guesses);
  std::printf("non-ASCII: %zu/%zu identical scores (%.2f%%), %zu identical guesses\n", other.same_score, other.total,
              percent(other.same_score, other.total), other.same_guesses);
  // Only scores decide the result; guesses are just reported. ASCII compares whole counts, so
  // rounding can't hide a miss, while for the others 199 of 200 (99.5%) passes and 198 (99.0%)
  // fails.
  const bool pass = ascii.same_score == ascii.total && percent(other.same_score, other.total) >= 99.5;
  std::printf("%s\n", pass ? "agreement meets 100% (ASCII) and 99.5% (non-ASCII)" : "agreement is BELOW the required level");
  return pass ? 0 : 1;
}

}  // namespace

// Returns 2 for wrong usage, which keeps it distinct from the 1 that emit and compare return on
// failure.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "emit") {
    return emit(args[1]);
  }
  if (args.size() == 3 && args[0] == "compare") {
    return compare(args[1], args[2]);
  }
  std::cerr << "usage: tarnwell_strength_oracle emit CORPUS | compare CORPUS REFERENCE\n";
  return 2;
}
