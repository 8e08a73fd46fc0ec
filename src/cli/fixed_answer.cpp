// The version and the help flag alone are answered before the program's initialisers run:
// the texts are constants, and the standard streams, the default locale and the libraries'
// tables that the initialisers build (about half a millisecond, more than the rest of such
// a run) would only be built to be torn down.
#include "fixed_answer.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "built_help.hpp"
#include "grammar.hpp"

namespace tarnwell::cli {
namespace {

// A closed or full standard output loses the answer, as it would with buffered output.
void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Priority 101 runs before every initialiser without one, the C++ runtime's and the
// libraries' included. The C library hands initialisers the arguments of main.
__attribute__((constructor(101))) void answer_before_initialisers(int argc, char** argv, char** /*environment*/) {
  if (const auto answer = fixed_answer(argc, argv)) {
    write_fixed_answer(*answer);
    ::_exit(0);
  }
}

}  // namespace

void write_fixed_answer(FixedAnswer answer) {
  if (answer == FixedAnswer::Version) {
    write_all(k_version_text);
    write_all("\n");
  } else {
    write_all(k_built_top_level_help);
  }
}

}  // namespace tarnwell::cli
