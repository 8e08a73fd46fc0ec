// Guards for the files a command writes: an output must never land on the vault it works
// on, nor on the input it was made from.
#pragma once

#include <expected>
#include <string_view>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// True when `a` and `b` name the same file: the same path once normalised, or, when both
// exist, the same file under other names or through links.
[[nodiscard]] bool names_same_file(const Path& a, const Path& b);

// Refuses `out` when it names the vault file or one of SQLite's side files beside it
// ("-wal", "-shm"), since writing there would destroy the vault or the changes it has not
// yet folded into the file. `what` names the output ("signature bundle", "exported key").
// Without a vault path there is nothing to protect. Error: OperationCancelled "the {what}
// would overwrite the vault file {out} — choose another path with --out".
[[nodiscard]] std::expected<void, contracts::TarnwellError> refuse_vault_files_as_out(const Cli& cli, const Path& out,
                                                                                     std::string_view what);

}  // namespace tarnwell::cli
