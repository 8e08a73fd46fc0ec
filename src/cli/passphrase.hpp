// Every passphrase the front end needs comes through one reader: typed on the controlling
// terminal with echo off, or, with --passphrase-stdin, taken line by line from standard input.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "tarnwell/contracts/error.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::cli {

// Text without its line terminator; may be empty. Standard input is checked to be UTF-8;
// a terminal's bytes are taken as typed.
using Passphrase = crypto::SecretBytes;

// The prompts, shown as they are: each ends with one space and no line break.
inline constexpr std::string_view k_prompt_new_vault = "New vault passphrase: ";
inline constexpr std::string_view k_prompt_confirm = "Confirm passphrase: ";
inline constexpr std::string_view k_prompt_vault = "Vault passphrase: ";
inline constexpr std::string_view k_prompt_vault_or_skip =
    "Vault passphrase (Enter to skip and list public fields only): ";
inline constexpr std::string_view k_prompt_package = "Package passphrase: ";
inline constexpr std::string_view k_prompt_export = "Export passphrase (protects the package): ";

// One per invocation: in stdin mode it owns the buffer through which standard input is
// read, so successive calls take successive lines and nothing read ahead is lost.
// Not thread-safe; the terminal prompt installs process-wide signal handlers while it is up.
class PassphraseReader final {
 public:
  // `stdin_mode` is the --passphrase-stdin flag.
  explicit PassphraseReader(bool stdin_mode);
  // A copy would hand out the same buffered lines twice.
  PassphraseReader(const PassphraseReader&) = delete;
  PassphraseReader& operator=(const PassphraseReader&) = delete;
  PassphraseReader(PassphraseReader&&) = default;
  PassphraseReader& operator=(PassphraseReader&&) = default;
  ~PassphraseReader() = default;
  // Stdin mode over `fd` instead of descriptor 0, which stays open and owned by the caller.
  [[nodiscard]] static PassphraseReader over_descriptor(int fd);

  // Interactive: writes `prompt` to /dev/tty, reads one line there with echo off, and puts
  // the terminal back as it was. OperationCancelled "passphrase prompt cancelled" when there
  // is no terminal, it closes before a line, or SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives.
  // SIGTSTP suspends the process with the terminal restored; the prompt starts over after.
  // Stdin mode: no prompt; the next line without its trailing CR/LF run, or empty once the
  // input has ended. OperationCancelled "could not read passphrase from stdin" when the read
  // fails or the line is not UTF-8.
  [[nodiscard]] std::expected<Passphrase, contracts::TarnwellError> read_passphrase(std::string_view prompt);

  // A passphrase for a new vault. Interactive, it is asked twice and the answers must match
  // byte for byte (else InvalidPassphrase "passphrases do not match"); stdin mode reads one
  // line. Otherwise the errors of read_passphrase.
  [[nodiscard]] std::expected<Passphrase, contracts::TarnwellError> read_new_passphrase();

 private:
  PassphraseReader(bool stdin_mode, int input_fd);

  [[nodiscard]] std::expected<Passphrase, contracts::TarnwellError> read_input_line();

  bool m_stdin_mode;
  int m_input_fd;
  Passphrase m_pending;        // standard input read so far; lines already handed out are zeroed
  std::size_t m_consumed = 0;  // where the next line starts in m_pending
  bool m_input_ended = false;
};

}  // namespace tarnwell::cli
