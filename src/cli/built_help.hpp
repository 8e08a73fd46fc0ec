// `tarnwell --help`, written down from the grammar when the executable was built
// (help_text_gen.cpp): the top-level help is a constant of the grammar, ready before any
// initialiser of the program runs.
#pragma once

#include <string_view>

namespace tarnwell::cli {

extern const std::string_view k_built_top_level_help;

}  // namespace tarnwell::cli
