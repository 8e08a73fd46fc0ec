// The parsed command line: the global options and exactly one command with its arguments.
// Plain data; the grammar that fills it is in grammar.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwell::cli {

using Path = std::filesystem::path;

struct InitArgs {
  bool allow_weak_passphrase = false;
};
struct StatusArgs {
  bool json = false;
};
struct UnlockArgs {};
struct LockArgs {};
struct HealthArgs {
  bool json = false;
};

struct KeysListArgs {
  bool json = false;
  bool locked = false;
};
struct KeysGenerateArgs {
  std::string label;
  std::string purpose;
  std::optional<std::string> algorithm;
  std::optional<std::int64_t> expires_days;
  std::optional<std::string> export_policy;
};
struct KeysImportArgs {
  Path file;
  std::string label;
  std::string purpose;
  std::optional<std::string> export_policy;
  bool package = false;
};
struct KeysExportPublicArgs {
  std::string key;
  bool pem = false;
  std::optional<Path> out;
};
struct KeysExportPrivateArgs {
  std::string key;
  Path out;
};
struct KeysRotateArgs {
  std::string key;
};
struct KeysRevokeArgs {
  std::string key;
  std::string reason;
};
struct KeysDestroyArgs {
  std::string key;
  bool yes_destroy_forever = false;
};
using KeysCmd = std::variant<KeysListArgs, KeysGenerateArgs, KeysImportArgs, KeysExportPublicArgs,
                             KeysExportPrivateArgs, KeysRotateArgs, KeysRevokeArgs, KeysDestroyArgs>;

struct SignArgs {
  std::string key;
  std::string context;
  std::vector<Path> inputs;  // at least one; --out only with exactly one, or with a manifest
  std::optional<Path> out;
  std::optional<Path> manifest;  // write the inputs' SHA-256 list here and sign it instead
};
struct VerifyArgs {
  std::optional<std::string> key;
  std::optional<Path> pub_file;
  std::string context;
  std::vector<Path> inputs;  // paired in order with sigs; none with a manifest
  std::vector<Path> sigs;
  std::optional<Path> manifest;  // a signed SHA-256 list: its signature, then every file it names
  bool unlock = false;           // check the key record's seal with the passphrase first
  bool json = false;
};

struct AuditVerifyArgs {
  bool unlock = false;  // with the passphrase: authenticated marks and every seal
  bool json = false;
};
struct AuditListArgs {
  std::int64_t tail = 20;
  bool json = false;
};
using AuditCmd = std::variant<AuditVerifyArgs, AuditListArgs>;

// The four commands of later phases; their words are accepted and ignored.
enum class LaterPhase : std::uint8_t { Apps, Devices, Backup, Recovery };
struct PhaseStubArgs {
  LaterPhase command = LaterPhase::Apps;
  std::vector<std::string> rest;
};

// One alternative per top-level command, in help order.
using CliCommand = std::variant<InitArgs, StatusArgs, UnlockArgs, LockArgs, KeysCmd, SignArgs, VerifyArgs,
                                AuditCmd, HealthArgs, PhaseStubArgs>;

struct Cli {
  std::optional<Path> vault;  // --vault, else $TARNWELL_VAULT
  CliCommand command;
  bool passphrase_stdin = false;
};

}  // namespace tarnwell::cli
