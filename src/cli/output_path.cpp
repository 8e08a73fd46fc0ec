/*
 * Tells whether two paths lead to one file, first by normalised text, then by the device and inode
 * that stat reports. FileSet stores both kinds of key so that one lookup in each set answers for
 * many files, and the vault check compares pair by pair.
 */
#include "output_path.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace tarnwell::cli {

bool names_same_file(const Path& a, const Path& b) {
  if (a.lexically_normal() == b.lexically_normal()) {
    return true;
  }
  struct stat a_st {};
  struct stat b_st {};
  // stat follows links, so symbolic and hard links match their target. A path that does not exist
  // yet can match by name only.
  return ::stat(a.c_str(), &a_st) == 0 && ::stat(b.c_str(), &b_st) == 0 && a_st.st_dev == b_st.st_dev &&
         a_st.st_ino == b_st.st_ino;
}

namespace {

std::string absolute_name(const Path& path) {
  std::error_code ignored;
  const Path absolute = std::filesystem::absolute(path, ignored);
  // In /w, "out/../a.bin" becomes "/w/a.bin". Should absolute() fail, the path as given is used.
  return (absolute.empty() ? path : absolute).lexically_normal().string();
}

}  // namespace

void FileSet::add(const Path& path) {
  m_names.insert(absolute_name(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    m_identities.emplace(st.st_dev, st.st_ino);
  }
}

bool FileSet::contains(const Path& path) const {
  if (m_names.contains(absolute_name(path))) {
    return true;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && m_identities.contains({st.st_dev, st.st_ino});
}

std::expected<void, contracts::TarnwellError> refuse_vault_files_as_out(const Cli& cli, const Path& out,
                                                                       std::string_view what) {
  if (!cli.vault.has_value()) {
    return {};
  }
  const Path& vault = *cli.vault;
  const std::array<Path, 3> guarded = {vault, Path(vault.native() + "-wal"), Path(vault.native() + "-shm")};
  for (const Path& file : guarded) {
    if (names_same_file(file, out)) {
      return std::unexpected(contracts::TarnwellError::make(
          contracts::ErrorCode::OperationCancelled,
          fmt::format("the {} would overwrite the vault file {} \u2014 choose another path with --out", what,
                      out.string())));
    }
  }
  return {};
}

}  // namespace tarnwell::cli
