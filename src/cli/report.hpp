// The two-line error report that ends every failed command.
#pragma once

#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// Writes "error [<Code>]: <message>" and "  → <hint>" to standard error; nothing to
// standard output.
void print_error_report(const contracts::TarnwellError& error);

}  // namespace tarnwell::cli
