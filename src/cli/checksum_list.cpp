/*
 * Writes and reads checksum lists in the sha256sum format and maps between file paths and the
 * names in a list. parse cuts the text into lines, and parse_line picks the tagged or the plain
 * form, checks the digest and undoes the escapes that line puts in. listed_name and listed_path go
 * opposite ways between a file and its name, both starting from the directory of the list.
 */
#include "checksum_list.hpp"

#include "tarnwell/crypto/hash.hpp"

#include <filesystem>
#include <tuple>
#include <system_error>

namespace tarnwell::cli::checksums {
namespace {

constexpr std::size_t k_hex_digits = 2 * std::tuple_size_v<Digest>;
constexpr std::string_view k_tag_open = "SHA256 (";
constexpr std::string_view k_tag_close = ") = ";

// With an error code passed, a failing absolute gives an empty path; the path as given is then
// normalised instead.
Path absolute_normal(const Path& path) {
  std::error_code ignored;
  const Path absolute = std::filesystem::absolute(path, ignored);
  return (absolute.empty() ? path : absolute).lexically_normal();
}

std::optional<Digest> parse_digest(std::string_view hex) {
  // The length check keeps both indexes below in range. Each pair of digits makes one byte: "ba"
  // gives 11 * 16 + 10 = 186.
  if (hex.size() != k_hex_digits) {
    return std::nullopt;
  }
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = crypto::hash::hex_digit_value(hex[2 * i]);
    const int low = crypto::hash::hex_digit_value(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

// The name as written in an escaped line, or nothing for an escape sha256sum never writes.
std::optional<std::string> unescape(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out.push_back(name[i]);
      continue;
    }
    // Stepping onto the escaped character consumes it, so two backslashes followed by n read as
    // one backslash and a plain n. A backslash at the very end has nothing to escape and fails.
    if (++i == name.size()) {
      return std::nullopt;
    }
    if (name[i] == '\\') {
      out.push_back('\\');
    } else if (name[i] == 'n') {
      out.push_back('\n');
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Listed> parse_line(std::string_view text) {
  // The marker is taken off before the form is chosen, so it works for tagged and plain lines
  // alike.
  const bool escaped = text.starts_with('\\');
  if (escaped) {
    text.remove_prefix(1);
  }
  std::string_view name;
  std::optional<Digest> digest;
  if (text.starts_with(k_tag_open)) {
    // The last closing mark ends the name, since the name may contain the same characters while a
    // hex digest cannot.
    const std::size_t close = text.rfind(k_tag_close);
    if (close == std::string_view::npos || close < k_tag_open.size()) {
      return std::nullopt;
    }
    name = text.substr(k_tag_open.size(), close - k_tag_open.size());
    digest = parse_digest(text.substr(close + k_tag_close.size()));
  } else {
    // The least length is 64 digits, two separators and one character of name, 67 in all; testing
    // it first keeps the indexing in range.
    if (text.size() < k_hex_digits + 3 || text[k_hex_digits] != ' ' ||
        (text[k_hex_digits + 1] != ' ' && text[k_hex_digits + 1] != '*')) {
      return std::nullopt;
    }
    name = text.substr(k_hex_digits + 2);
    digest = parse_digest(text.substr(0, k_hex_digits));
  }
  if (!digest.has_value() || name.empty()) {
    return std::nullopt;
  }
  // Without the marker a backslash in the name stands for itself.
  std::optional<std::string> unescaped = escaped ? unescape(name) : std::optional(std::string(name));
  if (!unescaped.has_value()) {
    return std::nullopt;
  }
  return Listed{.name = *std::move(unescaped), .digest = *digest};
}

}  // namespace

std::optional<std::string> listed_name(const Path& list, const Path& file) {
  const Path relative = absolute_normal(file).lexically_relative(absolute_normal(list).parent_path());
  // Comparing the whole first component turns away "../a" but keeps a file whose name merely
  // begins with two dots.
  if (relative.empty() || relative == "." || *relative.begin() == "..") {
    return std::nullopt;
  }
  return relative.generic_string();
}

Path listed_path(const Path& list, std::string_view name) {
  const Path directory = list.has_parent_path() ? list.parent_path() : Path(".");
  return directory / Path(name);
}

std::string line(const Digest& digest, std::string_view name) {
  std::string out = name.find_first_of("\\\n") != std::string_view::npos ? "\\" : "";
  out.append(crypto::hash::hex(digest));
  out.append("  ");
  for (const char c : name) {
    if (c == '\\') {
      out.append("\\\\");
    } else if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

std::expected<std::vector<Listed>, std::size_t> parse(std::string_view text) {
  std::vector<Listed> listed;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view one = text.substr(0, end);
    // A line feed ends a line and does not open another, so a final one adds no empty entry, and a
    // last line without one is still read.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::optional<Listed> entry = parse_line(one);
    if (!entry.has_value()) {
      return std::unexpected(number);
    }
    listed.push_back(*std::move(entry));
  }
  return listed;
}

}  // namespace tarnwell::cli::checksums
