// Files and lines of text as the tests read and write them.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell::e2e {

// The whole file, bytes as they are; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::string& path);
// Replaces the file's contents with `contents`, byte for byte.
void write_file(const std::string& path, std::string_view contents);

// `text` up to its first line feed.
[[nodiscard]] std::string first_line(const std::string& text);
// The first line of `text` that starts with `prefix`, without the prefix; empty if none.
[[nodiscard]] std::string line_after(const std::string& text, const std::string& prefix);

}  // namespace tarnwell::e2e
