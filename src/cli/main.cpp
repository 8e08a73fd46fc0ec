// The process entry: parse, dispatch, and turn the outcome into the exit status.
#include <cstdlib>
#include <variant>

#include "core_dumps.hpp"
#include "dispatch.hpp"
#include "fixed_answer.hpp"
#include "grammar.hpp"
#include "report.hpp"
#include "tarnwell/core/init.hpp"

int main(int argc, char** argv) {
  // Answered before the initialisers already (fixed_answer.cpp), unless the C library
  // gave them no command line.
  if (const auto answer = tarnwell::cli::fixed_answer(argc, argv)) {
    tarnwell::cli::write_fixed_answer(*answer);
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
