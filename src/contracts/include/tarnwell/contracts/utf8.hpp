// Strict UTF-8 validation for text that crosses a boundary (command line, stored text).
#pragma once

#include <string_view>

namespace tarnwell::contracts {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace tarnwell::contracts
