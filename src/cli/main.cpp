// The process entry: parse, dispatch, and turn the outcome into the exit status.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "built_help.hpp"
#include "core_dumps.hpp"
#include "dispatch.hpp"
#include "fixed_answer.hpp"
#include "grammar.hpp"
#include "report.hpp"
#include "tarnwell/core/init.hpp"

int main(int argc, char** argv) {
  // The version or help flag alone prints a text fixed when the program was built, the
  // help as the build wrote it down from the grammar: the same bytes the parser gives
  // for them, without building it or unwinding the exception CLI11 reports them with.
  if (const auto answer = tarnwell::cli::fixed_answer(argc, argv)) {
    if (*answer == tarnwell::cli::FixedAnswer::Version) {
      std::fwrite(tarnwell::cli::k_version_text.data(), 1, tarnwell::cli::k_version_text.size(), stdout);
      std::fputc('\n', stdout);
    } else {
      const std::string_view help = tarnwell::cli::k_built_top_level_help;
      std::fwrite(help.data(), 1, help.size(), stdout);
    }
    return 0;
  }
  tarnwell::cli::disable_core_dumps();
  // Botan's locked-memory pool costs milliseconds at its first secure allocation and buys
  // nothing here: our secrets are zeroed by their own types. It reads this setting once.
  ::setenv("BOTAN_MLOCK_POOL_SIZE", "0", 1);
  auto parsed = tarnwell::cli::parse_command_line(argc, argv);
  if (const auto* exit = std::get_if<tarnwell::cli::ParserExit>(&parsed)) {
    return exit->status;
  }
  if (const auto ready = tarnwell::core::initialise(); !ready.has_value()) {
    tarnwell::cli::print_error_report(ready.error());
    return 1;
  }
  const auto outcome = tarnwell::cli::dispatch(std::get<tarnwell::cli::Cli>(parsed));
  if (!outcome.has_value()) {
    tarnwell::cli::print_error_report(outcome.error());
    return 1;
  }
  return *outcome;
}
