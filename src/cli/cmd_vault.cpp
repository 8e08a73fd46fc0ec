#include "cmd_vault.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cstdio>

#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

Outcome run_init(const Cli& cli, const InitArgs& /*args*/) {
  TW_TRY_ASSIGN(const Path path, vault_path(cli));
  // Anything at the path, even an empty file, is somebody's data: never initialise over it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return std::unexpected(TarnwellError::of(ErrorCode::VaultAlreadyInitialised));
  }
  return std::unexpected(TarnwellError::make(ErrorCode::Internal, "not available yet"));
}

Outcome run_status(const Cli& cli) { return not_available_after_open(cli); }

Outcome run_unlock(const Cli& cli) { return not_available_after_open(cli); }

Outcome run_lock() {
  fmt::print("nothing to lock: the CLI is one-shot \u2014 secrets are zeroized when each command exits.\n"
             "a persistent unlocked session (and a real `lock`) arrives with the agent (Phase 3).\n");
  return 0;
}

}  // namespace tarnwell::cli
