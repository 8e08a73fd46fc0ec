#include "grammar.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "report.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/utf8.hpp"

namespace tarnwell::cli {
namespace {

constexpr std::string_view k_about = "User-owned cryptographic key management for the Sablemoor ecosystem";
constexpr const char* k_help_sub_help = "Print this message or the help of the given subcommand(s)";

struct PhaseWord {
  std::string_view word;
  LaterPhase phase;
  const char* help;
};
constexpr std::array<PhaseWord, 4> k_phase_words{{
    {"apps", LaterPhase::Apps, "Application registry (Phase 3)"},
    {"devices", LaterPhase::Devices, "Device pairing and registry (Phase 4)"},
    {"backup", LaterPhase::Backup, "Encrypted backup (Phase 7)"},
    {"recovery", LaterPhase::Recovery, "Recovery packages (Phase 7)"},
}};

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

const CLI::Validator& decimal_i64() {
  static const CLI::Validator v(
      [](std::string& s) -> std::string {
        return parse_i64(s).has_value() ? std::string() : "'" + s + "' is not a signed 64-bit decimal number";
      },
      "", "decimal");
  return v;
}

const CLI::Validator& utf8_text() {
  static const CLI::Validator v(
      [](std::string& s) -> std::string {
        return contracts::is_valid_utf8(s) ? std::string() : std::string("text value is not valid UTF-8");
      },
      "", "utf8");
  return v;
}

// Every bound value of the grammar lives here, so the CLI::App can point at it.
struct Grammar {
  CLI::App app{std::string(k_about), "tarnwell"};

  std::string vault;
  bool passphrase_stdin = false;

  CLI::App* init = nullptr;
  InitArgs init_args;
  CLI::App* status = nullptr;
  StatusArgs status_args;
  CLI::App* unlock = nullptr;
  CLI::App* lock = nullptr;

  CLI::App* keys = nullptr;
  CLI::App* keys_list = nullptr;
  KeysListArgs list_args;
  CLI::App* keys_generate = nullptr;
  KeysGenerateArgs generate_args;
  std::string expires_days_text;
  CLI::App* keys_import = nullptr;
  KeysImportArgs import_args;
  CLI::App* keys_export_public = nullptr;
  KeysExportPublicArgs export_public_args;
  CLI::App* keys_export_private = nullptr;
  KeysExportPrivateArgs export_private_args;
  CLI::App* keys_rotate = nullptr;
  KeysRotateArgs rotate_args;
  CLI::App* keys_revoke = nullptr;
  KeysRevokeArgs revoke_args;
  CLI::App* keys_destroy = nullptr;
  KeysDestroyArgs destroy_args;

  CLI::App* sign = nullptr;
  SignArgs sign_args;
  CLI::App* verify = nullptr;
  VerifyArgs verify_args;

  CLI::App* audit = nullptr;
  CLI::App* audit_verify = nullptr;
  AuditVerifyArgs audit_verify_args;
  CLI::App* audit_list = nullptr;
  AuditListArgs audit_list_args;
  std::string tail_text = "20";

  CLI::App* health = nullptr;
  HealthArgs health_args;
  std::array<CLI::App*, 4> phases{};

  // Every command the command line can end in, and the command it becomes once parsed.
  struct Route {
    CLI::App* app;
    std::function<CliCommand()> command;
  };
  std::vector<Route> routes;
  void add_route(CLI::App* leaf, std::function<CliCommand()> make) {
    if (leaf != nullptr) {  // a command outside the declared scope has no route
      routes.push_back({leaf, std::move(make)});
    }
  }

  // The `help` subcommands of the commands that have subcommands, with their words.
  std::vector<std::pair<CLI::App*, std::unique_ptr<std::vector<std::string>>>> helps;

  // The commands a grammar declares: every one (help, errors, the outline), or only the
  // top-level command `word` with its whole subtree.
  struct Scope {
    std::optional<std::string_view> word;
  };

  explicit Grammar(const Scope& scope = {}) {
    declare(scope);
    route_commands();
  }
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  void add_help_subcommand(CLI::App& parent) {
    auto words = std::make_unique<std::vector<std::string>>();
    CLI::App* help = parent.add_subcommand("help", k_help_sub_help);
    help->add_option("SUBCOMMAND", *words)->type_name("<SUBCOMMAND>");
    helps.emplace_back(help, std::move(words));
  }

  static CLI::Option* text(CLI::App& cmd, const char* name, std::string& into, const char* value_name,
                           const char* help = "") {
    return cmd.add_option(name, into, help)->type_name(value_name)->check(utf8_text());
  }
  static CLI::Option* text(CLI::App& cmd, const char* name, std::optional<std::string>& into,
                           const char* value_name, const char* help = "") {
    return cmd.add_option(name, into, help)->type_name(value_name)->check(utf8_text());
  }

  // Declares the global options and the commands `scope` asks for, each with everything
  // under it, in the order help lists them.
  void declare(const Scope& scope) {
    declare_globals();
    // The commands in help order, each with the word that names it on the line.
    using Declaration = void (Grammar::*)();
    static constexpr std::array<std::pair<std::string_view, Declaration>, 9> k_commands{{
        {"init", &Grammar::declare_init},
        {"status", &Grammar::declare_status},
        {"unlock", &Grammar::declare_unlock},
        {"lock", &Grammar::declare_lock},
        {"keys", &Grammar::declare_keys},
        {"sign", &Grammar::declare_sign},
        {"verify", &Grammar::declare_verify},
        {"audit", &Grammar::declare_audit},
        {"health", &Grammar::declare_health},
    }};
    for (const auto& [word, declare_command] : k_commands) {
      if (!scope.word.has_value() || *scope.word == word) {
        (this->*declare_command)();
      }
    }
    if (!scope.word.has_value()) {
      declare_phases();
      add_help_subcommand(app);
    }
  }

  void declare_globals() {
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(k_version_text), "Print version");
    app.require_subcommand(1);
    // Global options may follow the command words at any level: the subcommands created
    // below inherit this and hand options they do not know to their parent.
    app.fallthrough();
    app.add_option("--vault", vault, "Path to the vault database. Defaults to $TARNWELL_VAULT")
        ->type_name("<VAULT>")
        ->envname("TARNWELL_VAULT");
    app.add_flag("--passphrase-stdin", passphrase_stdin,
                 "Read passphrases from stdin (one per line, in documented order) instead of prompting. "
                 "Intended for automation and tests; a shell history entry is NOT a safe place for a passphrase");
  }

  void declare_init() {
    init = app.add_subcommand("init", "Create a new vault at --vault");
    init->add_flag("--allow-weak-passphrase", init_args.allow_weak_passphrase,
                   "Accept a passphrase below the strength gate (explicit user decision)");
  }

  void declare_status() {
    status = app.add_subcommand("status", "Show vault state, key counts, and audit head");
    status->add_flag("--json", status_args.json, "One JSON document instead of text");
  }

  void declare_unlock() {
    unlock = app.add_subcommand("unlock", "Verify the passphrase unlocks the vault (one-shot check)");
  }

  void declare_lock() {
    lock = app.add_subcommand("lock", "Explain the one-shot lock model");
  }

  void declare_sign() {
    sign = app.add_subcommand("sign", "Sign a file's contents under a typed context");
    text(*sign, "--key", sign_args.key, "<KEY>")->required();
    text(*sign, "--context", sign_args.context, "<CONTEXT>", "Typed signing context (message, file, policy, \u2026)")
        ->required();
    sign->add_option("--in", sign_args.inputs,
                     "File whose contents are signed; repeat to sign several under one unlock, each bundle beside "
                     "its input")
        ->type_name("<INPUT>")
        ->required()
        ->allow_extra_args(false);
    sign->add_option("--out", sign_args.out, "Where to write the signature bundle (JSON). Default: <in>.wellmark")
        ->type_name("<OUT>");
    sign->add_option("--manifest", sign_args.manifest,
                     "Write the SHA-256 of every --in to this file (sha256sum format) and sign it instead")
        ->type_name("<MANIFEST>");
  }

  void declare_verify() {
    verify = app.add_subcommand("verify", "Verify a signature (works without unlocking)");
    text(*verify, "--key", verify_args.key, "<KEY>", "Vault key reference (id or sha256: fingerprint)\u2026");
    verify->add_option("--pub-file", verify_args.pub_file, "\u2026or a PEM/base64 SPKI public key file for external keys")
        ->type_name("<PUB_FILE>");
    text(*verify, "--context", verify_args.context, "<CONTEXT>")->required();
    CLI::Option* verify_in =
        verify->add_option("--in", verify_args.inputs, "File to verify; repeat with --sig for several, paired in order")
            ->type_name("<INPUT>")
            ->allow_extra_args(false);
    verify->add_option("--sig", verify_args.sigs, "Signature bundle produced by `tarnwell sign`")
        ->type_name("<SIG>")
        ->allow_extra_args(false);
    verify
        ->add_option("--manifest", verify_args.manifest,
                     "A signed SHA-256 list: verify its --sig, then check every file it names")
        ->type_name("<MANIFEST>")
        ->excludes(verify_in);
    verify
        ->add_flag("--unlock", verify_args.unlock,
                   "Ask for the passphrase and check the key record's seal before verifying")
        ->excludes("--pub-file");
    verify->add_flag("--json", verify_args.json, "A JSON array of per-file results instead of text");
  }

  void declare_audit() {
    audit = app.add_subcommand("audit", "Audit history operations");
    audit->require_subcommand(1);
    audit_verify = audit->add_subcommand("verify", "Verify the full hash chain and every checkpoint signature");
    audit_verify->add_flag("--unlock", audit_verify_args.unlock,
                           "Ask for the passphrase: also check the high-water marks as sealed and every key record's "
                           "seal");
    audit_verify->add_flag("--json", audit_verify_args.json, "One JSON document instead of text");
    audit_list = audit->add_subcommand("list", "Show recent audit events");
    audit_list->add_option("--tail", tail_text)->type_name("<TAIL>")->check(decimal_i64())->capture_default_str();
    audit_list->add_flag("--json", audit_list_args.json);
    add_help_subcommand(*audit);
  }

  void declare_health() {
    health = app.add_subcommand("health", "Security-health findings");
    health->add_flag("--json", health_args.json, "A JSON array of findings instead of text");
  }

  void declare_phases() {
    for (std::size_t i = 0; i < k_phase_words.size(); ++i) {
      phases[i] = app.add_subcommand(std::string(k_phase_words[i].word), k_phase_words[i].help);
      // Shown in help only: the words after a later-phase command never reach the parser.
      phases[i]->add_option("REST", phase_rest_placeholder)->type_name("[REST]...");
    }
  }

  void declare_keys() {
    keys = app.add_subcommand("keys", "Key operations");
    keys->require_subcommand(1);

    keys_list = keys->add_subcommand("list", "List keys (public fields always; labels require the passphrase)");
    keys_list->add_flag("--json", list_args.json);
    keys_list->add_flag("--locked", list_args.locked, "Do not prompt for the passphrase; show public fields only");

    keys_generate = keys->add_subcommand("generate", "Generate a new key");
    text(*keys_generate, "--label", generate_args.label, "<LABEL>")->required();
    text(*keys_generate, "--purpose", generate_args.purpose, "<PURPOSE>",
         "Key purpose (e.g. message_signing, policy_signing, key_agreement, envelope_encryption). "
         "See docs for the full registry")
        ->required();
    text(*keys_generate, "--algorithm", generate_args.algorithm, "<ALGORITHM>",
         "Algorithm override (ed25519, ecdsa_p256, x25519, ecdh_p256)");
    keys_generate->add_option("--expires-days", expires_days_text, "Expire after this many days")
        ->type_name("<EXPIRES_DAYS>")
        ->check(decimal_i64());
    text(*keys_generate, "--export-policy", generate_args.export_policy, "<EXPORT_POLICY>",
         "Export policy (default non_exportable)");

    keys_import = keys->add_subcommand("import", "Import a private key (PKCS#8 PEM/DER or Tarnwell encrypted package)");
    keys_import->add_option("--file", import_args.file)->type_name("<FILE>")->required();
    text(*keys_import, "--label", import_args.label, "<LABEL>")->required();
    text(*keys_import, "--purpose", import_args.purpose, "<PURPOSE>")->required();
    text(*keys_import, "--export-policy", import_args.export_policy, "<EXPORT_POLICY>");
    keys_import->add_flag("--package", import_args.package,
                          "The file is an encrypted Tarnwell package (prompts for its passphrase)");

    keys_export_public = keys->add_subcommand("export-public", "Export a public key");
    text(*keys_export_public, "--key", export_public_args.key, "<KEY>")->required();
    keys_export_public->add_flag("--pem", export_public_args.pem, "PEM (SPKI) instead of base64");
    keys_export_public->add_option("--out", export_public_args.out)->type_name("<OUT>");

    keys_export_private =
        keys->add_subcommand("export-private", "Export a private key as an encrypted Tarnwell package (policy-gated)");
    text(*keys_export_private, "--key", export_private_args.key, "<KEY>")->required();
    keys_export_private->add_option("--out", export_private_args.out)->type_name("<OUT>")->required();

    keys_rotate = keys->add_subcommand("rotate", "Rotate a key: new key, old one retired with lineage");
    text(*keys_rotate, "--key", rotate_args.key, "<KEY>")->required();

    keys_revoke = keys->add_subcommand(
        "revoke",
        "Revoke a key (reason: compromised, lost_device, superseded, user_request, policy_violation, expired, "
        "incorrect_identity, application_compromise)");
    text(*keys_revoke, "--key", revoke_args.key, "<KEY>")->required();
    text(*keys_revoke, "--reason", revoke_args.reason, "<REASON>")->required();

    keys_destroy = keys->add_subcommand("destroy", "Destroy a revoked/retired/expired key's private material forever");
    text(*keys_destroy, "--key", destroy_args.key, "<KEY>")->required();
    keys_destroy->add_flag("--yes-destroy-forever", destroy_args.yes_destroy_forever,
                           "Required. Destruction is irreversible");

    add_help_subcommand(*keys);
  }

  std::vector<std::string> phase_rest_placeholder;

  // The table from the word a command line ends in to the command it runs.
  void route_commands() {
    add_route(init, [this] { return init_args; });
    add_route(status, [this] { return status_args; });
    add_route(unlock, [] { return UnlockArgs{}; });
    add_route(lock, [] { return LockArgs{}; });
    add_route(sign, [this] { return sign_args; });
    add_route(verify, [this] { return verify_args; });
    add_route(audit_verify, [this] { return AuditCmd{audit_verify_args}; });
    add_route(audit_list, [this] {
      AuditListArgs args = audit_list_args;
      args.tail = parse_i64(tail_text).value_or(20);
      return AuditCmd{args};
    });
    add_route(health, [this] { return health_args; });
    add_route(keys_list, [this] { return KeysCmd{list_args}; });
    add_route(keys_generate, [this] {
      KeysGenerateArgs args = generate_args;
      if (!expires_days_text.empty()) {
        args.expires_days = parse_i64(expires_days_text);
      }
      return KeysCmd{args};
    });
    add_route(keys_import, [this] { return KeysCmd{import_args}; });
    add_route(keys_export_public, [this] { return KeysCmd{export_public_args}; });
    add_route(keys_export_private, [this] { return KeysCmd{export_private_args}; });
    add_route(keys_rotate, [this] { return KeysCmd{rotate_args}; });
    add_route(keys_revoke, [this] { return KeysCmd{revoke_args}; });
    add_route(keys_destroy, [this] { return KeysCmd{destroy_args}; });
  }

  // The command the parsed words name: exactly one command word at the end of the line is
  // parsed (require_subcommand sees to that at every level), and it has its route.
  CliCommand command() const {
    for (const Route& route : routes) {
      if (route.app->parsed()) {
        return route.command();
      }
    }
    contracts::fatal("the parsed command has no route in the grammar");
  }
};

// What the grammar cannot say of sign and verify on its own: how their repeated options go
// together. The text of a usage error, or nothing when the command line is sound.
std::optional<std::string> usage_problem(const CliCommand& command) {
  if (const auto* sign = std::get_if<SignArgs>(&command)) {
    if (sign->out.has_value() && sign->inputs.size() > 1 && !sign->manifest.has_value()) {
      return "--out takes a single --in: the bundles of several inputs go beside them";
    }
    return std::nullopt;
  }
  const auto* verify = std::get_if<VerifyArgs>(&command);
  if (verify == nullptr) {
    return std::nullopt;
  }
  if (verify->manifest.has_value()) {
    if (verify->sigs.size() != 1) {
      return "--manifest takes exactly one --sig: the bundle of the manifest";
    }
    return std::nullopt;
  }
  if (verify->inputs.empty()) {
    return "--in is required";
  }
  if (verify->sigs.empty()) {
    return "--sig is required";
  }
  if (verify->inputs.size() != verify->sigs.size()) {
    return fmt::format("--in and --sig pair in order: {} --in but {} --sig", verify->inputs.size(),
                       verify->sigs.size());
  }
  return std::nullopt;
}

// The deepest command selected on the command line.
CLI::App* deepest(CLI::App* app) {
  while (!app->get_subcommands().empty()) {
    app = app->get_subcommands().front();
  }
  return app;
}

// `help [words…]` under `parent`: the help of the named subcommand path, on standard output.
ParserExit print_help_for(CLI::App* parent, const std::vector<std::string>& words) {
  CLI::App* target = parent;
  for (const std::string& w : words) {
    CLI::App* next = nullptr;
    try {
      next = target->get_subcommand(w);
    } catch (const CLI::OptionNotFound&) {
      next = nullptr;
    }
    if (next == nullptr || w == "help") {
      std::cerr << "error: unrecognized subcommand '" << w << "'\nRun with --help for more information.\n";
      return {2};
    }
    target = next;
  }
  std::cout << target->help();
  return {0};
}

// Index in argv of the first word that is not a global option or its value, if any.
std::optional<int> first_command_word(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view w = argv[i];
    if (w == "--vault") {
      ++i;
      continue;
    }
    if (w.starts_with("--vault=") || w == "--passphrase-stdin") {
      continue;
    }
    return i;
  }
  return std::nullopt;
}

// Index of the later-phase command word in argv, if the command is one; global options
// may come before it. Everything after that word belongs to the command and is ignored.
std::optional<std::pair<int, LaterPhase>> find_phase_word(int argc, const char* const* argv) {
  const std::optional<int> i = first_command_word(argc, argv);
  if (!i.has_value()) {
    return std::nullopt;
  }
  const std::string_view w = argv[*i];
  for (const PhaseWord& p : k_phase_words) {
    if (w == p.word) {
      return std::pair{*i, p.phase};
    }
  }
  return std::nullopt;
}

CommandOutline outline_of(const CLI::App& app) {
  CommandOutline outline{.name = app.get_name(), .help = app.get_description(), .options = {}, .subcommands = {}};
  for (const CLI::Option* opt : app.get_options([](const CLI::Option* o) { return o->nonpositional(); })) {
    OptionOutline option{.names = {}, .value_name = {}, .required = opt->get_required(), .help = opt->get_description()};
    for (const std::string& s : opt->get_snames()) {
      option.names.push_back("-" + s);
    }
    for (const std::string& l : opt->get_lnames()) {
      option.names.push_back("--" + l);
    }
    if (opt->get_type_size_max() > 0) {
      option.value_name = opt->get_type_name();
    }
    outline.options.push_back(std::move(option));
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    outline.subcommands.push_back(outline_of(*sub));
  }
  return outline;
}

}  // namespace

std::string top_level_help() {
  const Grammar g;
  return g.app.help();
}

CommandOutline grammar_outline() {
  const Grammar g;
  return outline_of(g.app);
}

namespace {

// The top-level command word of the line, when it names a command of its own: global
// options may come before it. Nothing for a line without one (help, version, an error),
// which the whole grammar handles.
std::optional<std::string_view> command_word(int argc, const char* const* argv) {
  static constexpr std::array<std::string_view, 9> k_words{"init", "status", "unlock", "lock",  "keys",
                                                          "sign", "verify", "audit",  "health"};
  const std::optional<int> i = first_command_word(argc, argv);
  if (!i.has_value() || std::ranges::find(k_words, std::string_view(argv[*i])) == k_words.end()) {
    return std::nullopt;
  }
  return std::string_view(argv[*i]);
}

// The parsed global options with `command`, as the program runs them.
Cli cli_of(const Grammar& g, CliCommand command) {
  Cli cli{.vault = std::nullopt, .command = std::move(command), .passphrase_stdin = g.passphrase_stdin};
  if (!g.vault.empty() || g.app.get_option("--vault")->count() > 0) {
    cli.vault = Path(g.vault);
  }
  return cli;
}

// The line as the grammar of its command alone reads it, or nothing when that grammar
// has anything to say (help, a usage error): the whole grammar then reads it again, so
// that every message and help text is the one it gives. A line that parses under the
// smaller grammar parses to the same command under the whole one, which only adds
// commands beside it.
std::optional<Cli> parse_in_scope(std::string_view word, int argc, const char* const* argv) {
  Grammar g(Grammar::Scope{word});
  try {
    g.app.parse(argc, argv);
  } catch (const CLI::Error&) {
    return std::nullopt;
  }
  for (const auto& [help, words] : g.helps) {
    if (help->parsed()) {
      return std::nullopt;
    }
  }
  return cli_of(g, g.command());
}

// The line as the grammar reads it, before the rules that tie its options together.
std::variant<Cli, ParserExit> read_line(int argc, const char* const* argv) {
  std::optional<PhaseStubArgs> phase;
  const auto found = find_phase_word(argc, argv);
  if (!found.has_value()) {
    // Building every command's options is most of the parser's cost: a line that names
    // its command is read by that command's grammar first.
    if (const auto word = command_word(argc, argv)) {
      if (auto cli = parse_in_scope(*word, argc, argv)) {
        return std::move(*cli);
      }
    }
  }
  Grammar g;
  int parsed_argc = argc;
  if (found.has_value()) {
    parsed_argc = found->first + 1;
    phase = PhaseStubArgs{found->second, {argv + parsed_argc, argv + argc}};
  }
  if (argc <= 1) {
    std::cerr << g.app.help();
    return ParserExit{2};
  }
  try {
    g.app.parse(parsed_argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return ParserExit{g.app.exit(e)};
  } catch (const CLI::CallForVersion& e) {
    return ParserExit{g.app.exit(e)};
  } catch (const CLI::RequiredError& e) {
    CLI::App* where = deepest(&g.app);
    if (where->get_require_subcommand_min() > 0 && where->get_subcommands().empty()) {
      std::cerr << where->help();
    } else {
      std::ignore = g.app.exit(e);
    }
    return ParserExit{2};
  } catch (const CLI::ParseError& e) {
    std::ignore = g.app.exit(e);  // prints the message and the usage hint on standard error
    return ParserExit{2};
  }
  for (const auto& [help, words] : g.helps) {
    if (help->parsed()) {
      return print_help_for(help->get_parent(), *words);
    }
  }
  return cli_of(g, phase.has_value() ? CliCommand(std::move(*phase)) : g.command());
}

}  // namespace

std::variant<Cli, ParserExit> parse_command_line(int argc, const char* const* argv) {
  std::variant<Cli, ParserExit> parsed = read_line(argc, argv);
  if (const Cli* cli = std::get_if<Cli>(&parsed)) {
    if (const auto problem = usage_problem(cli->command)) {
      print_usage_error(*problem);
      return ParserExit{k_usage_status};
    }
  }
  return parsed;
}

}  // namespace tarnwell::cli
