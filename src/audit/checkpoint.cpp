/*
 * Writes the text of an audit checkpoint and checks a signed one. verify_checkpoint tests the
 * signature, reads created_at from the statement, then rebuilds the whole text from that time and
 * the caller's values and compares the two.
 */
#include "tarnwell/audit/checkpoint.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::audit {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Accepts only an integer that fits in int64: the string "1700000000", 1.5 and
// 18446744073709551615 all give no value.
std::optional<std::int64_t> read_created_at(std::string_view statement) try {
  const nlohmann::json doc = nlohmann::json::parse(statement, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    return std::nullopt;  // also a parse failure, which yields a discarded value
  }
  const auto it = doc.find("created_at");
  if (it == doc.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // Above the int64 maximum the cast below would give a negative time.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  return std::nullopt;
} catch (const nlohmann::json::exception&) {
  return std::nullopt;
}

}  // namespace

std::string checkpoint_statement(std::string_view vault_id, std::int64_t upto_seq,
                                 std::span<const std::uint8_t, 32> chain_hash, std::int64_t created_at) {
  // Signatures cover these exact bytes, so a change of key order or spacing would make statements
  // signed earlier fail. Doubled braces print as single ones.
  return fmt::format(R"({{"chain_hash":"{}","created_at":{},"upto_seq":{},"v":1,"vault_id":"{}"}})",
                     crypto::hash::hex(chain_hash), created_at, upto_seq, vault_id);
}

std::expected<void, AuditError> verify_checkpoint(const crypto::sign::PublicSigningKey& public_key,
                                                  std::string_view statement, std::span<const std::uint8_t> signature,
                                                  std::string_view vault_id, std::int64_t upto_seq,
                                                  std::span<const std::uint8_t, 32> chain_hash) {
  // Nothing in the statement is parsed until its signature has been verified.
  if (!public_key.verify(crypto::sign::SigningContext::AuditCheckpoint, bytes_of(statement), signature).has_value()) {
    return std::unexpected(AuditError::checkpoint("signature does not verify"));
  }
  const std::optional<std::int64_t> created_at = read_created_at(statement);
  if (!created_at.has_value()) {
    return std::unexpected(AuditError::checkpoint("statement missing created_at"));
  }
  // Comparing text, not parsed values, also refuses an added space, reordered keys or an extra
  // field.
  if (checkpoint_statement(vault_id, upto_seq, chain_hash, *created_at) != statement) {
    return std::unexpected(AuditError::checkpoint("statement does not match expected chain state"));
  }
  return {};
}

}  // namespace tarnwell::audit
