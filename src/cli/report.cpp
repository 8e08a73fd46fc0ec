/*
 * Formats both kinds of failure for standard error; the error report escapes its message with
 * printable, so control characters show as \xNN.
 */
#include "report.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "render.hpp"

namespace tarnwell::cli {

void print_error_report(const contracts::TarnwellError& error) {
  fmt::print(stderr, "error [{}]: {}\n  \u2192 {}\n", contracts::code_name(error.code()), printable(error.message()),
             error.hint());
}

void print_usage_error(std::string_view message) {
  fmt::print(stderr, "{}\nRun with --help for more information.\n", message);
}

}  // namespace tarnwell::cli
