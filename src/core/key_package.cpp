/*
 * Writes a key's private material as a JSON document sealed under a passphrase, and reads such a
 * document back. Both directions derive the sealing key from the passphrase, salt and KDF
 * parameters and rebuild the same associated data, so whatever the writer used must be recoverable
 * from the document. Reading has two stages: the first recognises the format and checks the
 * document's shape, the second derives the key and decrypts. In both, an empty outer optional
 * means "some other form, try the next reader", while an error inside it means "a package, but
 * refused". Nothing is kept between calls.
 */
#include "key_package.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <vector>

#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/crypto/aad.hpp"
#include "tarnwell/crypto/aead.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/kdf.hpp"
#include "tarnwell/crypto/random.hpp"
#include "toolkit_names.hpp"

namespace tarnwell::core::package {
namespace {

using contracts::ErrorCode;
using contracts::TarnwellError;
using contracts::map_error;
using Json = nlohmann::json;

// Sizes the salt of new packages only; the reader does not compare a decoded salt with it.
constexpr std::size_t k_salt_bytes = 32;
// The reader accepts exactly this value, so raising it makes it refuse existing packages unless it
// learns to take both versions.
constexpr std::int64_t k_version = 1;

// The associated data of the sealed material. Its names and values enter every package's
// ciphertext: never change them.
std::vector<std::uint8_t> associated_data(std::string_view algorithm, std::string_view purpose) {
  // Sealing passes wire names and opening passes the texts found in the document, so a package
  // whose "alg" or "purpose" was altered no longer decrypts.
  return crypto::aad::context({{"export", "tarnwell-key-v1"}, {"alg", algorithm}, {"purpose", purpose}});
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TarnwellError invalid(std::string message) { return TarnwellError::make(ErrorCode::ImportInvalid, std::move(message)); }

// The toolkit's own compact records become members of the package; nlohmann's objects
// are ordered maps, so their members come out sorted.
Json as_member(std::string_view own_json) {
  // The final false turns a syntax error into a discarded value instead of an exception, which the
  // invariant below then catches.
  Json member = Json::parse(own_json, nullptr, false);
  TW_INVARIANT(!member.is_discarded(), "a toolkit record did not read back as JSON");
  return member;
}

// Names that an object of the document repeats. nlohmann keeps only the last value of a
// repeated name, so the repeats are noted while parsing and the reader refuses them.
struct Repeats {
  // One set per object still open, holding the names seen in it so far. Arrays add no entry.
  std::vector<std::set<std::string, std::less<>>> open_objects;  // outermost first
  // Keeps its value while nested objects are read, so a repeat at any depth is charged to the
  // top-level member around it.
  std::string top_member;                                       // the top-level member being read
  std::optional<std::string> at_top;                            // first name repeated at the top level
  std::set<std::string, std::less<>> inside;                    // top-level members holding a repeat
};

// The document, or a discarded value when the input is not JSON.
Json parse_noting_repeats(std::string_view text, Repeats& repeats) {
  const Json::parser_callback_t note = [&repeats](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        repeats.open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        repeats.open_objects.pop_back();
        break;
      // For {"kdf":{"t_cost":1,"t_cost":2}}, the second "t_cost" arrives with two sets open and
      // cannot be inserted, so "kdf" goes into `inside`. A second "kdf" in the outer object would
      // arrive with one set open and go into `at_top` instead.
      case Json::parse_event_t::key: {
        const std::string& name = parsed.get_ref<const std::string&>();
        const bool top = repeats.open_objects.size() == 1;
        if (top) {
          repeats.top_member = name;
        }
        // Only the innermost open object is consulted, so the same name in two different objects
        // is no repeat.
        if (!repeats.open_objects.back().insert(name).second) {
          if (!top) {
            repeats.inside.insert(repeats.top_member);
          } else if (!repeats.at_top.has_value()) {
            repeats.at_top = name;
          }
        }
        break;
      }
      case Json::parse_event_t::array_start:
      case Json::parse_event_t::array_end:
      case Json::parse_event_t::value:
        break;
    }
    // True keeps the element just parsed; false would drop it from the document.
    return true;
  };
  try {
    // Syntax errors come back as a discarded value, and a library exception that is still thrown
    // ends as the same value, so callers test one thing. After a failure `repeats` may be half
    // filled and means nothing.
    return Json::parse(text, note, false);
  } catch (const Json::exception&) {
    return Json(Json::value_t::discarded);
  }
}

// A copy of the named scalar members of `object` for a strict toolkit reader: a member of
// any other type becomes null, which the reader refuses just as it would the original,
// and nothing nested is ever written back out.
std::string known_scalars(const Json& object, std::span<const std::string_view> names) {
  Json copy = Json::object();
  for (const std::string_view name : names) {
    // An absent name stays absent, and names outside the list are dropped. With the names v, n and
    // ct, {"v":1,"n":[[]],"x":5} becomes {"n":null,"v":1}.
    if (const auto it = object.find(name); it != object.end()) {
      copy[std::string(name)] = it->is_primitive() ? *it : Json(nullptr);
    }
  }
  return copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The text of a nested record when `member` is an object free of repeated names.
std::optional<std::string> nested_record(const Json& doc, const Repeats& repeats, std::string_view member,
                                         std::span<const std::string_view> names) {
  const auto it = doc.find(member);
  // Absent, of the wrong type and holding a repeat all give the same nothing; read_envelope turns
  // it into an error that names the member.
  if (it == doc.end() || !it->is_object() || repeats.inside.contains(member)) {
    return std::nullopt;
  }
  return known_scalars(*it, names);
}

std::optional<crypto::kdf::KdfParams> kdf_member(const Json& doc, const Repeats& repeats) {
  static constexpr std::array<std::string_view, 5> k_names = {"algorithm", "version", "m_cost_kib", "t_cost",
                                                              "parallelism"};
  const std::optional<std::string> json = nested_record(doc, repeats, "kdf", k_names);
  if (!json.has_value()) {
    return std::nullopt;
  }
  // The toolkit's own error text is dropped here. Values out of range are left to the key
  // derivation, which reports them through open.
  auto params = crypto::kdf::KdfParams::from_json(*json);
  return params.has_value() ? std::optional(std::move(*params)) : std::nullopt;
}

// Only the type and the base64 form are checked here, not the decoded length.
std::optional<std::vector<std::uint8_t>> salt_member(const Json& doc) {
  const auto it = doc.find("salt");
  if (it == doc.end() || !it->is_string()) {
    return std::nullopt;
  }
  auto salt = crypto::base64::decode(it->get_ref<const std::string&>());
  return salt.has_value() ? std::optional(std::move(*salt)) : std::nullopt;
}

std::optional<crypto::aead::SealedBlob> sealed_member(const Json& doc, const Repeats& repeats) {
  static constexpr std::array<std::string_view, 3> k_names = {"v", "n", "ct"};
  const std::optional<std::string> json = nested_record(doc, repeats, "sealed", k_names);
  if (!json.has_value()) {
    return std::nullopt;
  }
  // The toolkit reads the blob from JSON bytes, the counterpart of sealed_to_bytes in seal. `json`
  // must stay alive for this call because the span points into it.
  auto sealed = crypto::aead::sealed_from_bytes(bytes_of(*json));
  return sealed.has_value() ? std::optional(std::move(*sealed)) : std::nullopt;
}

// Absent and non-string members both read as empty text. A missing "alg" therefore gets no error
// of its own; it enters the associated data as empty.
std::string text_member(const Json& doc, std::string_view member) {
  const auto it = doc.find(member);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// How an unexpected version is named: its JSON text when it is a single value, its type
// otherwise, so a hostile nesting is never written out.
std::string version_text(const Json& doc) {
  const auto it = doc.find("v");
  if (it == doc.end()) {
    return "(missing)";
  }
  // An integer 2 is shown as 2, a string keeps its quotes and reads "1", and [[1]] is shown only
  // as array.
  return it->is_primitive() ? it->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string(it->type_name());
}

bool starts_an_object(std::string_view text) {
  // These four characters are the whitespace JSON allows. Empty or all-blank input finds no first
  // character and is not an object.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

std::expected<std::string, TarnwellError> seal(const crypto::material::KeyMaterial& material,
                                               contracts::KeyPurpose purpose, std::string_view fingerprint,
                                               std::string_view passphrase, std::int64_t created_at) {
  // Taken from the material itself, so the name written cannot disagree with the key inside.
  const std::string_view algorithm = contracts::to_wire(from_toolkit(material.algorithm()));
  const std::string_view purpose_name = contracts::to_wire(purpose);
  TW_TRY_ASSIGN(const crypto::SecretBytes record, map_error(material.to_bytes(), from_crypto));
  // A fresh salt for each package makes the same passphrase give a different key each time.
  const std::vector<std::uint8_t> salt = crypto::keys::random_bytes(k_salt_bytes);
  // The parameters are written into the package along with the salt, so it can still be opened
  // after the recommended values change.
  const crypto::kdf::KdfParams params = crypto::kdf::KdfParams::recommended();
  TW_TRY_ASSIGN(const crypto::Key32 key,
                map_error(crypto::kdf::derive_key(bytes_of(passphrase), salt, params), from_crypto));
  TW_TRY_ASSIGN(const crypto::aead::SealedBlob sealed,
                map_error(crypto::aead::seal(key, associated_data(algorithm, purpose_name), crypto::as_span(record)),
                          from_crypto));
  const std::vector<std::uint8_t> sealed_json = crypto::aead::sealed_to_bytes(sealed);

  Json doc = Json::object();
  doc["alg"] = algorithm;
  // This member and the fingerprint stay outside the associated data, and opening does not read
  // them.
  doc["created_at"] = created_at;
  doc["fingerprint"] = fingerprint;
  doc["format"] = k_format;
  doc["kdf"] = as_member(params.to_json());
  doc["purpose"] = purpose_name;
  doc["salt"] = crypto::base64::encode(salt);
  doc["sealed"] = as_member(std::string_view(reinterpret_cast<const char*>(sealed_json.data()), sealed_json.size()));
  doc["v"] = k_version;
  // The default handler throws on text that is not valid UTF-8; this one writes a replacement
  // character instead.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::expected<Envelope, TarnwellError>> read_envelope(std::span<const std::uint8_t> input,
                                                                    PassphraseSupplied passphrase) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  // Key files in other forms are secrets; they are never handed to the JSON reader, whose
  // buffers are not wiped.
  if (!starts_an_object(text)) {
    return std::nullopt;
  }
  Repeats repeats;
  const Json doc = parse_noting_repeats(text, repeats);
  // The format is tested before repeats are, so a foreign JSON object with repeated names is
  // passed over rather than refused.
  if (doc.is_discarded() || !doc.is_object() || text_member(doc, "format") != k_format) {
    return std::nullopt;
  }
  using Result = std::expected<Envelope, TarnwellError>;
  const auto fail = [](TarnwellError error) { return std::optional<Result>(std::unexpected(std::move(error))); };

  if (repeats.at_top.has_value()) {
    return fail(invalid(fmt::format("package has a repeated member '{}'", *repeats.at_top)));
  }
  // The type test guards the conversion and is strict: 1.0 and "1" are refused although they look
  // like 1.
  if (const auto v = doc.find("v"); v == doc.end() || !v->is_number_integer() || v->get<std::int64_t>() != k_version) {
    return fail(invalid(fmt::format("unknown package version {}", version_text(doc))));
  }
  // Only presence matters here: an empty passphrase counts as supplied.
  if (passphrase == PassphraseSupplied::No) {
    return fail(invalid("this is an encrypted Tarnwell package \u2014 supply its passphrase"));
  }
  std::optional<crypto::kdf::KdfParams> params = kdf_member(doc, repeats);
  if (!params.has_value()) {
    return fail(invalid("package KDF parameters malformed"));
  }
  std::optional<std::vector<std::uint8_t>> salt = salt_member(doc);
  if (!salt.has_value()) {
    return fail(invalid("package salt malformed"));
  }
  std::optional<crypto::aead::SealedBlob> sealed = sealed_member(doc, repeats);
  if (!sealed.has_value()) {
    return fail(invalid("package sealed blob malformed"));
  }
  // The two names are passed on as read, without checking that they are known ones; decryption is
  // what tests them.
  return Envelope{.algorithm = text_member(doc, "alg"),
                  .purpose = text_member(doc, "purpose"),
                  .params = std::move(*params),
                  .salt = std::move(*salt),
                  .sealed = std::move(*sealed)};
}

std::optional<std::expected<crypto::material::KeyMaterial, TarnwellError>> open(
    std::span<const std::uint8_t> input, std::optional<std::string_view> passphrase) {
  auto envelope = read_envelope(input, passphrase.has_value() ? PassphraseSupplied::Yes : PassphraseSupplied::No);
  if (!envelope.has_value()) {
    return std::nullopt;
  }
  using Result = std::expected<crypto::material::KeyMaterial, TarnwellError>;
  const auto fail = [](TarnwellError error) { return std::optional<Result>(std::unexpected(std::move(error))); };
  if (!envelope->has_value()) {
    return fail(std::move(envelope->error()));
  }
  const Envelope& sealed = **envelope;
  // The passphrase is present here: without one, read_envelope ends in nothing or an error and
  // yields no envelope.
  auto key = crypto::kdf::derive_key(bytes_of(*passphrase), sealed.salt, sealed.params);
  if (!key.has_value()) {
    // The parameters came from the document, so a rejected one is reported as a bad import; other
    // derivation failures keep their usual conversion.
    return fail(key.error().kind() == crypto::CryptoError::Kind::InvalidParameter ? invalid(key.error().detail())
                                                                                  : from_crypto(key.error()));
  }
  auto plaintext = crypto::aead::open(*key, associated_data(sealed.algorithm, sealed.purpose), sealed.sealed);
  // Decryption cannot tell a wrong passphrase from altered ciphertext or altered names, so one
  // error covers them all.
  if (!plaintext.has_value()) {
    return fail(TarnwellError::make(ErrorCode::InvalidPassphrase,
                                    "package integrity check failed \u2014 wrong passphrase or tampered file"));
  }
  // The result is wrapped in a filled optional, so a bad record inside is an error and not "some
  // other form".
  return map_error(crypto::material::KeyMaterial::from_bytes(crypto::as_span(*plaintext)), from_crypto);
}

}  // namespace tarnwell::core::package
