/*
 * Turns keys, audit events, health findings, status and file results into complete strings, as
 * text for a terminal or as JSON. The text views escape stored strings with printable before
 * laying them out. The JSON views build an ordered document, in which members keep the order of
 * their assignment, and hand it to pretty for indentation and the final line feed. No function
 * here prints or keeps state between calls.
 */
#include "render.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cctype>

namespace tarnwell::cli {
namespace {

using Json = nlohmann::ordered_json;

// A missing value becomes JSON null, so the member stays in the object and readers find the same
// set of names each time.
Json optional_json(const std::optional<std::string>& value) { return value.has_value() ? Json(*value) : Json(); }
Json optional_json(const std::optional<std::int64_t>& value) { return value.has_value() ? Json(*value) : Json(); }

// The order of these assignments is the order of the members in the output, so moving a line
// changes the text that key_json returns.
Json view_json(const core::KeyView& k) {
  Json o = Json::object();
  o["id"] = k.id;
  o["label"] = optional_json(k.label);
  o["description"] = optional_json(k.description);
  o["purpose"] = contracts::to_wire(k.purpose);
  o["algorithm"] = contracts::to_wire(k.algorithm);
  o["status"] = contracts::to_wire(k.status);
  o["origin"] = contracts::to_wire(k.origin);
  o["export_policy"] = contracts::to_wire(k.export_policy);
  o["fingerprint"] = k.fingerprint;
  o["fingerprint_short"] = k.fingerprint_short;
  o["created_at"] = k.created_at;
  o["activated_at"] = optional_json(k.activated_at);
  o["last_used_at"] = optional_json(k.last_used_at);
  o["expires_at"] = optional_json(k.expires_at);
  o["rotated_at"] = optional_json(k.rotated_at);
  o["revoked_at"] = optional_json(k.revoked_at);
  o["destroyed_at"] = optional_json(k.destroyed_at);
  o["supersedes_key_id"] = optional_json(k.supersedes_key_id);
  o["has_private_material"] = k.has_private_material;
  o["is_vault_identity"] = k.is_vault_identity;
  return o;
}

// Indents by two spaces and leaves non-ASCII characters as UTF-8. The replace handler puts U+FFFD
// in place of invalid UTF-8, where the default handler would throw.
std::string pretty(const Json& doc) { return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string capitalised(contracts::KeyStatus status) {
  std::string name(contracts::to_wire(status));
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first. The wire name must not be empty.
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

// Works byte by byte and copies what it does not escape, so other UTF-8 sequences come through
// whole. A line feed becomes the four characters \x0a, which keeps a stored value from breaking
// its row.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080 to U+009F, encoded as 0xc2 and then 0x80 to 0x9f. The length check
    // comes before the look ahead, so a 0xc2 at the very end is copied as it is.
    const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (c1) {
      // The increment consumes the second byte too: 0xc2 0x9b gives \xc2\x9b once, and the loop
      // goes on after the pair.
      out += fmt::format("\\xc2\\x{:02x}", static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string key_table(const std::vector<core::KeyView>& keys) {
  std::string out = fmt::format("{:<38} {:<22} {:<26} {:<11} {:<10} {}\n", "ID", "LABEL", "PURPOSE", "ALG", "STATUS",
                                "FINGERPRINT");
  for (const core::KeyView& k : keys) {
    // Values are escaped before they are padded, so the column widths count the escapes as shown.
    // The widths must match those of the header above.
    out += fmt::format("{:<38} {:<22} {:<26} {:<11} {:<10} {}\n", printable(k.id),
                       k.label.has_value() ? printable(*k.label) : "(locked)", contracts::to_wire(k.purpose),
                       contracts::to_wire(k.algorithm), contracts::to_wire(k.status), printable(k.fingerprint_short));
  }
  return out;
}

std::string key_json(const std::vector<core::KeyView>& keys) {
  Json doc = Json::array();
  for (const core::KeyView& k : keys) {
    doc.push_back(view_json(k));
  }
  return pretty(doc);
}

std::string audit_lines(const std::vector<core::AuditEntry>& events) {
  std::string out;
  for (const auto& e : events) {
    out += fmt::format("{:>6}  {}  {}  {}\n", e.seq, e.ts, printable(e.type), printable(e.details));
  }
  return out;
}

std::string audit_json(const std::vector<core::AuditEntry>& events) {
  Json doc = Json::array();
  for (const auto& e : events) {
    Json o = Json::object();
    // Details are stored as JSON text and are nested here as a value, not as a quoted string. The
    // false argument makes a parse error return a discarded value instead of throwing.
    o["details"] = Json::parse(e.details, nullptr, false);
    // A discarded value would be dumped as text that is not JSON, so null takes its place and the
    // rest of the event is kept.
    if (o["details"].is_discarded()) {
      o["details"] = nullptr;
    }
    o["seq"] = e.seq;
    o["ts"] = e.ts;
    o["type"] = e.type;
    doc.push_back(std::move(o));
  }
  return pretty(doc);
}

std::string kdf_summary(const crypto::kdf::KdfParams& params) {
  constexpr std::uint32_t k_kib_per_mib = 1024;
  // The division is used only when it leaves no remainder, so no memory is rounded away: 65,536
  // KiB reads as 64 MiB, while 65,537 stays in KiB.
  const std::string memory = params.m_cost_kib % k_kib_per_mib == 0
                                 ? fmt::format("{} MiB", params.m_cost_kib / k_kib_per_mib)
                                 : fmt::format("{} KiB", params.m_cost_kib);
  return fmt::format("Argon2id {}, t={}, p={}", memory, params.t_cost, params.parallelism);
}

std::string health_lines(const std::vector<core::HealthFinding>& findings) {
  if (findings.empty()) {
    return "no findings\n";
  }
  std::string out;
  for (const core::HealthFinding& f : findings) {
    // A finding without a key id concerns the vault itself and drops both the id and the dash.
    out += f.key_id.has_value()
               ? fmt::format("[{}] {} \u2014 {}\n", f.code, printable(*f.key_id), printable(f.message))
               : fmt::format("[{}] {}\n", f.code, printable(f.message));
  }
  return out;
}

std::string health_json(const std::vector<core::HealthFinding>& findings) {
  Json doc = Json::array();
  for (const core::HealthFinding& f : findings) {
    Json o = Json::object();
    o["code"] = f.code;
    o["message"] = f.message;
    o["key_id"] = optional_json(f.key_id);
    doc.push_back(std::move(o));
  }
  return pretty(doc);
}

std::string audit_report_json(const core::AuditReport& report) {
  Json o = Json::object();
  o["head_seq"] = optional_json(report.head_seq);
  o["events"] = report.events;
  o["checkpoints_total"] = report.checkpoints_total;
  o["checkpoints_verified"] = report.checkpoints_verified;
  o["uncheckpointed_tail"] = report.uncheckpointed_tail;
  o["chain_ok"] = report.chain_ok;
  o["high_water_checked"] = report.high_water_checked;
  return pretty(o);
}

std::string audit_failure_json(std::string_view message) {
  Json o = Json::object();
  o["chain_ok"] = false;
  o["message"] = message;
  return pretty(o);
}

std::string status_head(const std::optional<std::string>& vault_id, contracts::VaultState state) {
  return fmt::format("vault: {}\nstate: {} (one-shot CLI process model)\n",
                     vault_id.has_value() ? printable(*vault_id) : "(uninitialised)", contracts::to_wire(state));
}

std::string status_json(const std::optional<std::string>& vault_id, contracts::VaultState state,
                        const std::vector<core::KeyView>& keys, const std::optional<core::AuditEntry>& newest) {
  // The map sorts by wire name, and the ordered object filled from it keeps that order. A status
  // without keys gets no entry, not a zero.
  std::map<std::string_view, std::size_t> by_status;
  for (const core::KeyView& k : keys) {
    ++by_status[contracts::to_wire(k.status)];
  }
  Json counts = Json::object();
  for (const auto& [name, count] : by_status) {
    counts[std::string(name)] = count;
  }
  Json o = Json::object();
  o["vault_id"] = optional_json(vault_id);
  o["state"] = contracts::to_wire(state);
  o["keys_total"] = keys.size();
  o["key_counts"] = std::move(counts);
  if (newest.has_value()) {
    Json head = Json::object();
    head["seq"] = newest->seq;
    head["event_type"] = newest->type;
    o["audit_head"] = std::move(head);
  } else {
    // The member is written as null when there is no event; status_body leaves out its line
    // instead.
    o["audit_head"] = nullptr;
  }
  return pretty(o);
}

std::string file_results_json(const std::vector<FileResult>& results) {
  Json doc = Json::array();
  for (const FileResult& r : results) {
    Json o = Json::object();
    o["path"] = r.path;
    o["ok"] = r.ok;
    o["result"] = r.result;
    // Both are null for a file that carries neither, so each element has the same six members.
    o["reason"] = optional_json(r.reason);
    o["code"] = optional_json(r.code);
    o["warnings"] = r.warnings;
    doc.push_back(std::move(o));
  }
  return pretty(doc);
}

std::string status_body(const std::vector<core::KeyView>& keys,
                        const std::optional<core::AuditEntry>& newest) {
  std::map<std::string, std::size_t> by_status;  // ordered by the bytes of the capitalised name
  for (const core::KeyView& k : keys) {
    // A status seen for the first time starts from zero, so the counts add up to the total printed
    // below.
    ++by_status[capitalised(k.status)];
  }
  std::string out = fmt::format("keys: {} total\n", keys.size());
  for (const auto& [name, count] : by_status) {
    out += fmt::format("  {}: {}\n", name, count);
  }
  if (newest.has_value()) {
    out += fmt::format("audit head: seq {} ({})\n", newest->seq, printable(newest->type));
  }
  return out;
}

}  // namespace tarnwell::cli
