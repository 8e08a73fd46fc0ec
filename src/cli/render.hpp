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

// "vault: …" and "state: … (one-shot CLI process model)".
[[nodiscard]] std::string status_head(const std::optional<std::string>& vault_id, contracts::VaultState state);
// "keys: N total" and one "  Status: n" line per status present, by byte order of the
// capitalised names; then the audit head line when there is a newest event.
[[nodiscard]] std::string status_body(const std::vector<core::KeyView>& keys,
                                      const std::optional<core::AuditEntry>& newest);

}  // namespace tarnwell::cli
