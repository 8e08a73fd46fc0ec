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
struct StatusArgs {};
struct UnlockArgs {};
struct LockArgs {};
struct HealthArgs {};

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
  Path input;
  std::optional<Path> out;
};
struct VerifyArgs {
  std::optional<std::string> key;
  std::optional<Path> pub_file;
  std::string context;
  Path input;
  Path sig;
  bool unlock = false;  // check the key record's seal with the passphrase first
};

struct AuditVerifyArgs {
  bool unlock = false;  // with the passphrase: authenticated marks and every seal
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
