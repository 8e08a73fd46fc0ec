// Writes the bash and zsh completion scripts from their templates, filling in the command
// grammar as the parser declares it and the closed value sets as the vocabulary defines
// them, so neither is a second list kept by hand. Run by the build; also prints the value
// sets and the purposes for the tests that hold the manual page and the completions to
// the vocabulary.
//
//   tarnwell_completion_gen values      one line per value name: <NAME> word...
//   tarnwell_completion_gen purposes    one line per purpose: name class context...
//   tarnwell_completion_gen bash|zsh <template> <output>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "grammar.hpp"
#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/purpose.hpp"

namespace {

using tarnwell::cli::CommandOutline;
using tarnwell::cli::OptionOutline;

constexpr std::string_view k_data_marker = "@TARNWELL_COMPLETION_DATA@";

// What the shell offers after an option, by the option's value name.
enum class ValueKind { Words, File, Key, Free };

struct ValueCompletion {
  ValueKind kind;
  std::vector<std::string> words;  // for Words only
};

template <typename Range>
std::vector<std::string> wire_names(const Range& members) {
  std::vector<std::string> names;
  for (const auto member : members) {
    names.emplace_back(tarnwell::contracts::to_wire(member));
  }
  return names;
}

// The contexts a caller can sign under: the vault keeps the others for its own statements,
// so no bundle made by `sign` carries them either.
std::vector<std::string> caller_contexts() {
  namespace c = tarnwell::contracts;
  std::vector<std::string> names;
  for (const c::SigningContext context : c::all_signing_contexts()) {
    if (!c::reserved_for_vault(context)) {
      names.emplace_back(c::to_wire(context));
    }
  }
  return names;
}

// The closed sets, in the vocabulary's own order.
std::map<std::string, std::vector<std::string>> value_sets() {
  namespace c = tarnwell::contracts;
  return {
      {"<PURPOSE>", wire_names(c::all_key_purposes())},
      {"<ALGORITHM>", wire_names(c::all_algorithms())},
      {"<CONTEXT>", caller_contexts()},
      {"<EXPORT_POLICY>", wire_names(c::all_export_policies())},
      {"<REASON>", wire_names(c::all_revocation_reasons())},
  };
}

// Every value name of the grammar must be classified here: a new option without a decided
// completion stops the build instead of completing nothing by accident.
std::optional<ValueCompletion> completion_for(const std::string& value_name) {
  const auto sets = value_sets();
  if (const auto it = sets.find(value_name); it != sets.end()) {
    return ValueCompletion{ValueKind::Words, it->second};
  }
  static const std::set<std::string> k_paths{"<VAULT>", "<INPUT>", "<OUT>", "<SIG>", "<PUB_FILE>", "<FILE>", "<MANIFEST>"};
  if (k_paths.contains(value_name)) {
    return ValueCompletion{ValueKind::File, {}};
  }
  if (value_name == "<KEY>") {
    return ValueCompletion{ValueKind::Key, {}};
  }
  static const std::set<std::string> k_free{"<LABEL>", "<EXPIRES_DAYS>", "<TAIL>"};
  if (k_free.contains(value_name)) {
    return ValueCompletion{ValueKind::Free, {}};
  }
  return std::nullopt;
}

bool is_help(const OptionOutline& option) {
  return std::ranges::find(option.names, "--help") != option.names.end();
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) {
      out += separator;
    }
    out += w;
  }
  return out;
}

// The shells refuse an empty subscript, so their keys start with the program's name.
std::string shell_key(const std::string& path) { return path.empty() ? "tarnwell" : "tarnwell " + path; }

// Every command path with its outline: "" for the program, "keys generate", and so on.
void walk(const CommandOutline& command, const std::string& path,
          std::vector<std::pair<std::string, const CommandOutline*>>& out) {
  out.emplace_back(path, &command);
  for (const CommandOutline& sub : command.subcommands) {
    walk(sub, path.empty() ? sub.name : path + " " + sub.name, out);
  }
}

struct Grammar {
  std::vector<std::pair<std::string, const CommandOutline*>> commands;
  std::map<std::string, ValueCompletion> option_values;  // by option spelling
  std::string error;
};

Grammar classify(const CommandOutline& root) {
  Grammar g;
  walk(root, "", g.commands);
  std::map<std::string, std::string> value_name_of;
  for (const auto& [path, command] : g.commands) {
    for (const OptionOutline& option : command->options) {
      if (option.value_name.empty()) {
        continue;
      }
      const auto completion = completion_for(option.value_name);
      if (!completion.has_value()) {
        g.error = "no completion decided for the value " + option.value_name + " of " + join(option.names, ",");
        return g;
      }
      for (const std::string& name : option.names) {
        // One spelling means one kind of value everywhere, since the shells look it up by name.
        if (const auto [it, fresh] = value_name_of.emplace(name, option.value_name);
            !fresh && it->second != option.value_name) {
          g.error = "option " + name + " takes both " + it->second + " and " + option.value_name;
          return g;
        }
        g.option_values.emplace(name, *completion);
      }
    }
  }
  return g;
}

// ---- bash ------------------------------------------------------------------------------

// Single-quoted bash word; the values here hold no quote, but a stray one must not break out.
std::string bash_quote(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  }
  return out + "'";
}


std::string bash_data(const Grammar& g) {
  std::ostringstream out;
  // -g: bash-completion sources this file inside a function, where plain declare is local.
  out << "declare -gA _tarnwell_commands=(\n";
  for (const auto& [path, command] : g.commands) {
    if (command->subcommands.empty()) {
      continue;
    }
    std::vector<std::string> words;
    for (const CommandOutline& sub : command->subcommands) {
      words.push_back(sub.name);
    }
    out << "  [" << bash_quote(shell_key(path)) << "]=" << bash_quote(join(words, " ")) << "\n";
  }
  out << ")\ndeclare -gA _tarnwell_options=(\n";
  for (const auto& [path, command] : g.commands) {
    std::vector<std::string> names;
    for (const OptionOutline& option : command->options) {
      names.insert(names.end(), option.names.begin(), option.names.end());
    }
    out << "  [" << bash_quote(shell_key(path)) << "]=" << bash_quote(join(names, " ")) << "\n";
  }
  out << ")\n# The value of each option that takes one: a word list, or @file, @key, @text.\n";
  out << "declare -gA _tarnwell_values=(\n";
  for (const auto& [name, completion] : g.option_values) {
    std::string value;
    switch (completion.kind) {
      case ValueKind::Words: value = join(completion.words, " "); break;
      case ValueKind::File: value = "@file"; break;
      case ValueKind::Key: value = "@key"; break;
      case ValueKind::Free: value = "@text"; break;
    }
    out << "  [" << bash_quote(name) << "]=" << bash_quote(value) << "\n";
  }
  out << ")\n";
  return out.str();
}

// ---- zsh -------------------------------------------------------------------------------

// A zsh $'…' word holding `text`.
std::string zsh_quote(std::string_view text) {
  std::string out = "$'";
  for (const char ch : text) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      default: out += ch;
    }
  }
  return out + "'";
}

// Text inside the brackets of an _arguments description.
std::string zsh_description(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '[' || ch == ']' || ch == '\\' || ch == ':') {
      out += '\\';
    }
    out += ch;
  }
  return out;
}

std::string zsh_message(std::string value_name) {
  std::erase(value_name, '<');
  std::erase(value_name, '>');
  std::ranges::transform(value_name, value_name.begin(), [](char ch) {
    return ch == '_' ? ' ' : static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  });
  return value_name;
}

// The _arguments specifications of one option, one per spelling; the spellings of one
// option exclude each other.
std::vector<std::string> zsh_specs(const OptionOutline& option, const Grammar& g) {
  std::string action;
  if (!option.value_name.empty()) {
    const ValueCompletion& completion = g.option_values.at(option.names.front());
    action = ":" + zsh_message(option.value_name) + ":";
    switch (completion.kind) {
      case ValueKind::Words: action += "(" + join(completion.words, " ") + ")"; break;
      case ValueKind::File: action += "_files"; break;
      case ValueKind::Key: action += "_tarnwell_keys"; break;
      case ValueKind::Free: action += " "; break;
    }
  }
  const std::string exclusion = option.names.size() > 1 ? "(" + join(option.names, " ") + ")" : "";
  std::vector<std::string> specs;
  for (const std::string& name : option.names) {
    const std::string separator = option.value_name.empty() ? "" : (name.starts_with("--") ? "=" : "+");
    const std::string description = option.help.empty() ? "" : "[" + zsh_description(option.help) + "]";
    specs.push_back(exclusion + name + separator + description + action);
  }
  return specs;
}

std::string zsh_data(const Grammar& g) {
  std::ostringstream out;
  out << "typeset -gA _tarnwell_specs _tarnwell_subcommands\n";
  const CommandOutline& root = *g.commands.front().second;
  std::vector<std::string> globals;
  for (const OptionOutline& option : root.options) {
    if (!is_help(option)) {
      const auto specs = zsh_specs(option, g);
      globals.insert(globals.end(), specs.begin(), specs.end());
    }
  }
  out << "_tarnwell_global_specs=" << zsh_quote(join(globals, "\n")) << "\n";
  for (const auto& [path, command] : g.commands) {
    std::vector<std::string> specs;
    for (const OptionOutline& option : command->options) {
      if (path.empty() && !is_help(option)) {
        continue;  // the globals are added at every level
      }
      const auto own = zsh_specs(option, g);
      specs.insert(specs.end(), own.begin(), own.end());
    }
    // zsh keeps quotes inside a subscript, so the pairs go in through the list form.
    out << "_tarnwell_specs+=(" << zsh_quote(shell_key(path)) << " " << zsh_quote(join(specs, "\n")) << ")\n";
    if (!command->subcommands.empty()) {
      std::vector<std::string> entries;
      for (const CommandOutline& sub : command->subcommands) {
        entries.push_back(sub.name + ":" + sub.help);
      }
      out << "_tarnwell_subcommands+=(" << zsh_quote(shell_key(path)) << " " << zsh_quote(join(entries, "\n"))
          << ")\n";
    }
  }
  return out.str();
}

int write_script(std::string_view shell, const std::string& template_path, const std::string& output_path) {
  std::ifstream in(template_path, std::ios::binary);
  if (!in) {
    std::cerr << "tarnwell_completion_gen: cannot read " << template_path << "\n";
    return 1;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t at = text.find(k_data_marker);
  if (at == std::string::npos) {
    std::cerr << "tarnwell_completion_gen: " << template_path << " has no " << k_data_marker << " line\n";
    return 1;
  }
  const CommandOutline root = tarnwell::cli::grammar_outline();
  const Grammar g = classify(root);
  if (!g.error.empty()) {
    std::cerr << "tarnwell_completion_gen: " << g.error << "\n";
    return 1;
  }
  text.replace(at, k_data_marker.size(), shell == "bash" ? bash_data(g) : zsh_data(g));
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "tarnwell_completion_gen: cannot write " << output_path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "values") {
    for (const auto& [value_name, words] : value_sets()) {
      std::cout << value_name << " " << join(words, " ") << "\n";
    }
    return 0;
  }
  if (args.size() == 1 && args[0] == "purposes") {
    namespace c = tarnwell::contracts;
    for (const c::KeyPurpose purpose : c::all_key_purposes()) {
      std::string kind;
      switch (c::purpose_class(purpose)) {
        case c::PurposeClass::Signing: kind = "signing"; break;
        case c::PurposeClass::Agreement: kind = "agreement"; break;
        case c::PurposeClass::Planned: kind = "planned"; break;
      }
      std::cout << c::to_wire(purpose) << " " << kind;
      for (const c::SigningContext context : c::allowed_contexts(purpose)) {
        std::cout << " " << c::to_wire(context);
      }
      std::cout << "\n";
    }
    return 0;
  }
  if (args.size() == 3 && (args[0] == "bash" || args[0] == "zsh")) {
    return write_script(args[0], args[1], args[2]);
  }
  std::cerr << "usage: tarnwell_completion_gen values | purposes | bash|zsh <template> <output>\n";
  return 2;
}
