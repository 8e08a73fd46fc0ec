// A deterministic corpus of passphrase-like strings for comparing our estimator with the
// reference: the same seed gives the same strings on every machine.
#pragma once

#include <string>
#include <vector>

namespace tarnwell::strength::oracle {

struct CorpusEntry {
  std::string family;  // what kind of string this is, for the report
  std::string text;    // UTF-8
};

[[nodiscard]] std::vector<CorpusEntry> make_corpus();

}  // namespace tarnwell::strength::oracle
