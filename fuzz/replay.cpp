// The driver that a fuzz target links in place of libFuzzer's outside the fuzz build: it
// feeds the target each kept input once, so that the ordinary and the sanitized builds run
// the corpora and the crash inputs as tests without Clang. A broken property or a
// sanitizer finding stops the process, as under libFuzzer.
//
//   <target> PATH...    every file under each directory (and each file) named, in name order
//
// Exits 0 when every input ran, 1 when a path could not be read or held no input at all
// (a replay of nothing would pass without proving anything), 2 on a usage error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

// libFuzzer calls the first once, when a target defines it, and the second for each input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The regular files at `path`, itself one or a directory searched recursively as libFuzzer
// does, sorted; false when the path cannot be read.
bool collect(const fs::path& path, std::vector<fs::path>& into) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    into.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, ec)) {
    return false;
  }
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(path, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      found.push_back(it->path());
    }
  }
  if (ec) {
    return false;
  }
  std::sort(found.begin(), found.end());
  into.insert(into.end(), found.begin(), found.end());
  return true;
}

// The input in a heap block of exactly its size, as libFuzzer hands it over, so that a read
// one byte past the end is a finding under AddressSanitizer.
bool replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::vector<char> contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return false;
  }
  const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(contents.size());
  std::copy(contents.begin(), contents.end(), data.get());
  std::ignore = LLVMFuzzerTestOneInput(data.get(), contents.size());  // libFuzzer ignores it too
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) {
      std::fprintf(stderr, "replay: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fputs("replay: no input found\n", stderr);
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) {
    std::ignore = LLVMFuzzerInitialize(&argc, &argv);
  }
  for (const fs::path& input : inputs) {
    // Named before it runs: when it stops the process, the last line names the culprit.
    std::printf("replay: %s\n", input.c_str());
    std::fflush(stdout);
    if (!replay(input)) {
      std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
      return 1;
    }
  }
  std::printf("replay: %zu inputs, no finding\n", inputs.size());
  return 0;
}
