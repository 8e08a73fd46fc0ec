// The shared views of results: the key table and its JSON, the audit lines and their
// JSON, and the status report. Each returns the whole text, every line ended by a line
// feed, for the handler to print on standard output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/contracts/vault_state.hpp"
#include "tarnwell/core/types.hpp"

namespace tarnwell::cli {

// `text` with every control character (C0, DEL, and C1 in its UTF-8 form) shown as \xNN, for
// text from an untrusted file that would otherwise drive the terminal. Every text view
// passes what it read from the vault file or an input file through it; JSON views rely on
// JSON's own escaping.
[[nodiscard]] std::string printable(std::string_view text);

// Header and one row per key: ID, LABEL ("(locked)" without one), PURPOSE, ALG, STATUS in
// fixed widths (a longer value pushes the rest of its own row right), then the short
// fingerprint.
[[nodiscard]] std::string key_table(const std::vector<core::KeyView>& keys);
// A pretty JSON array of the views, members in view order; "[]" when empty.
[[nodiscard]] std::string key_json(const std::vector<core::KeyView>& keys);

// One line per event: seq right-aligned in 6, time, type, details as stored.
[[nodiscard]] std::string audit_lines(const std::vector<core::AuditEntry>& events);
// A pretty JSON array of {"details", "seq", "ts", "type"}; details that do not parse are null.
[[nodiscard]] std::string audit_json(const std::vector<core::AuditEntry>& events);

// The KDF parameters as init reports them: "Argon2id 128 MiB, t=3, p=4", the memory in
// KiB when it is not a whole number of MiB.
[[nodiscard]] std::string kdf_summary(const crypto::kdf::KdfParams& params);

// "no findings", or one line per finding: "[code] message", or "[code] key — message".
[[nodiscard]] std::string health_lines(const std::vector<core::HealthFinding>& findings);

// A pretty JSON array of {"code", "message", "key_id" (null for the vault itself)}.
[[nodiscard]] std::string health_json(const std::vector<core::HealthFinding>& findings);

// A pretty JSON object of the report's members, in its order.
[[nodiscard]] std::string audit_report_json(const core::AuditReport& report);
// {"chain_ok": false, "message": …}: a history that failed verification.
[[nodiscard]] std::string audit_failure_json(std::string_view message);

// "vault: …" and "state: … (one-shot CLI process model)".
[[nodiscard]] std::string status_head(const std::optional<std::string>& vault_id, contracts::VaultState state);
// "keys: N total" and one "  Status: n" line per status present, by byte order of the
// capitalised names; then the audit head line when there is a newest event.
[[nodiscard]] std::string status_body(const std::vector<core::KeyView>& keys,
                                      const std::optional<core::AuditEntry>& newest);

// The status as one pretty JSON object: "vault_id" (null when uninitialised), "state",
// "keys_total", "key_counts" (keys by status name, only those present, in byte order),
// "audit_head" ({"seq", "event_type"}, or null before the first event).
[[nodiscard]] std::string status_json(const std::optional<std::string>& vault_id, contracts::VaultState state,
                                      const std::vector<core::KeyView>& keys,
                                      const std::optional<core::AuditEntry>& newest);

// One file of a verification of several, or of a checksum list.
struct FileResult {
  std::string path;  // as given on the command line, or as the list names it
  bool ok = false;
  // "VERIFY OK", "VERIFY FAIL" or "ERROR" for a signed file; "OK", "FAILED" or "FAILED open
  // or read" for a file a checksum list names.
  std::string result;
  std::optional<std::string> reason;  // why it failed, or could not be checked
  std::optional<std::string> code;    // the error's code name, when it could not be checked
  std::vector<std::string> warnings;  // about the key, whatever the verdict
};
// A pretty JSON array of {"path", "ok", "result", "reason", "code", "warnings"}.
[[nodiscard]] std::string file_results_json(const std::vector<FileResult>& results);

}  // namespace tarnwell::cli
