// The two-line error report that ends every failed command.
#pragma once

#include <string_view>

#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// Writes "error [<Code>]: <message>" and "  → <hint>" to standard error; nothing to
// standard output.
void print_error_report(const contracts::TarnwellError& error);

// A command line that cannot be run as written, in the words of the parser's own usage
// errors: "<message>" and "Run with --help for more information." on standard error. The
// exit status of such an error is 2.
void print_usage_error(std::string_view message);
inline constexpr int k_usage_status = 2;

}  // namespace tarnwell::cli
