#include "cmd_keys_transfer.hpp"

namespace tarnwell::cli {

Outcome run_keys_import(const Cli& cli, const KeysImportArgs& /*args*/) { return not_available_after_open(cli); }
Outcome run_keys_export_public(const Cli& cli, const KeysExportPublicArgs& /*args*/) {
  return not_available_after_open(cli);
}
Outcome run_keys_export_private(const Cli& cli, const KeysExportPrivateArgs& /*args*/) {
  return not_available_after_open(cli);
}

}  // namespace tarnwell::cli
