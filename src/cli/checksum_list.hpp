// The checksum list that GNU sha256sum writes and reads back with -c: one line per file,
// "<hex digest>  <name>" (a '*' in place of the second space marks binary mode), or the
// tagged form of `sha256sum --tag`, "SHA256 (<name>) = <hex digest>". A name holding a
// backslash or a line feed is escaped ("\\", "\n") and its line starts with a backslash.
// Names are relative to the directory of the list, with '/' between components.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args.hpp"
#include "tarnwell/crypto/sha256.hpp"

namespace tarnwell::cli::checksums {

using Digest = crypto::hash::Sha256::Digest;

// The name under which a list at `list` names `file`: its path relative to the list's
// directory, worked out on the names alone (both made absolute against the working
// directory). Nothing when the file lies outside that directory or is the directory.
[[nodiscard]] std::optional<std::string> listed_name(const Path& list, const Path& file);

// Where the file a list at `list` names `name` is found.
[[nodiscard]] Path listed_path(const Path& list, std::string_view name);

// One line of the list as sha256sum writes it, line feed included.
[[nodiscard]] std::string line(const Digest& digest, std::string_view name);

struct Listed {
  std::string name;  // unescaped
  Digest digest{};
};

// Every line of `text` in either form, hexadecimal digits of either case. Error: the number,
// from 1, of the first line that is neither (an empty line included).
[[nodiscard]] std::expected<std::vector<Listed>, std::size_t> parse(std::string_view text);

}  // namespace tarnwell::cli::checksums
