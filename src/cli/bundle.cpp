/*
 * Turns a signature bundle into its JSON text, and such text back into the few claims that
 * verification needs. Reading is looser than writing: only signature_b64 has to be there and
 * decode, while a context or key_id of another type counts as absent. Each refusal is returned as
 * a SignatureInvalid error.
 */
#include "bundle.hpp"

#include <nlohmann/json.hpp>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/crypto/base64.hpp"

namespace tarnwell::cli {

using contracts::ErrorCode;
using contracts::TarnwellError;

std::string bundle_json(const core::SignatureBundle& bundle) {
  // ordered_json keeps the order of insertion, where nlohmann::json sorts its keys, so the order
  // of these assignments is the order in the file.
  nlohmann::ordered_json doc;
  doc["v"] = bundle.v;
  doc["algorithm"] = contracts::to_wire(bundle.algorithm);
  doc["context"] = contracts::to_wire(bundle.context);
  doc["key_id"] = bundle.key_id;
  doc["fingerprint"] = bundle.fingerprint;
  doc["signature_b64"] = crypto::base64::encode(bundle.signature);
  doc["created_at"] = bundle.created_at;
  return doc.dump(2);
}

Path default_bundle_path(const Path& input) {
  Path out = input;
  out.replace_extension("wellmark");
  return out;
}

std::expected<BundleClaims, TarnwellError> read_bundle(std::span<const std::uint8_t> text) {
  const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return std::unexpected(TarnwellError::make(ErrorCode::SignatureInvalid, "signature bundle is not valid JSON"));
  }
  // The pointer leads into doc and is good only while doc lives. Null covers a root that is not an
  // object, an absent member and a member of another type alike.
  const auto member = [&](const char* name) -> const std::string* {
    if (!doc.is_object()) {
      return nullptr;
    }
    const auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* signature = member("signature_b64");
  if (signature == nullptr) {
    return std::unexpected(TarnwellError::make(ErrorCode::SignatureInvalid, "bundle missing signature_b64"));
  }
  auto decoded = crypto::base64::decode(*signature);
  if (!decoded.has_value()) {
    return std::unexpected(TarnwellError::make(ErrorCode::SignatureInvalid, "signature is not valid base64"));
  }
  BundleClaims claims{.signature = std::move(*decoded), .context = std::nullopt, .key_id = std::nullopt};
  if (const std::string* context = member("context")) {
    claims.context = *context;
  }
  if (const std::string* key_id = member("key_id")) {
    claims.key_id = *key_id;
  }
  return claims;
}

}  // namespace tarnwell::cli
