// Keys in and out of the vault: import, public export, encrypted private export.
#pragma once

#include "handler.hpp"

namespace tarnwell::cli {

[[nodiscard]] Outcome run_keys_import(const Cli& cli, const KeysImportArgs& args);
[[nodiscard]] Outcome run_keys_export_public(const Cli& cli, const KeysExportPublicArgs& args);
[[nodiscard]] Outcome run_keys_export_private(const Cli& cli, const KeysExportPrivateArgs& args);

}  // namespace tarnwell::cli
