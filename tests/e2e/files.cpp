/*
 * Moves whole files to and from strings through binary streams, and picks single lines out of
 * text.
 */
#include "files.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tarnwell::e2e {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view contents) {
  // The temporary stream closes at the end of this statement, so the contents are flushed before
  // the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Without a line feed, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string line_after(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) {
      return line.substr(prefix.size());
    }
  }
  return "";
}

}  // namespace tarnwell::e2e
