// Guards for the files a command writes: an output must never land on the vault it works
// on, nor on the input it was made from.
#pragma once

#include <sys/types.h>

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// True when `a` and `b` name the same file: the same path once normalised, or, when both
// exist, the same file under other names or through links.
[[nodiscard]] bool names_same_file(const Path& a, const Path& b);

// Many files at once, to tell whether another names one of them in the sense of
// names_same_file, without comparing every pair.
class FileSet final {
 public:
  void add(const Path& path);
  [[nodiscard]] bool contains(const Path& path) const;

 private:
  std::set<std::string> m_names;                 // absolute, normalised
  std::set<std::pair<dev_t, ino_t>> m_identities;  // of those that exist
};

// Refuses `out` when it names the vault file or one of SQLite's side files beside it
// ("-wal", "-shm"), since writing there would destroy the vault or the changes it has not
// yet folded into the file. `what` names the output ("signature bundle", "exported key").
// Without a vault path there is nothing to protect. Error: OperationCancelled "the {what}
// would overwrite the vault file {out} — choose another path with --out".
[[nodiscard]] std::expected<void, contracts::TarnwellError> refuse_vault_files_as_out(const Cli& cli, const Path& out,
                                                                                     std::string_view what);

}  // namespace tarnwell::cli
