/*
 * Builds and reads the DER of Ed25519 and P-256 keys with Botan's encoder and decoder. Encoding
 * goes through `encode_with`, which turns an exception into nullopt, and a result must have its
 * format's fixed length before it is returned. Decoding runs in layers: `read_pkcs8` or
 * `read_spki` splits the outer document, then the code for one key type checks the algorithm and
 * opens the contents. Malformed input surfaces as nullopt or as a Botan exception, so the internal
 * readers must run inside a try block like those of the exported decode functions.
 */
#include "der.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <botan/asn1_obj.h>
#include <botan/ber_dec.h>
#include <botan/der_enc.h>

namespace tarnwell::crypto::der {
namespace {

// Object identifiers of the documents we write and read (RFC 8410, RFC 5480).
const Botan::OID& oid_ed25519() {
  static const Botan::OID oid{1, 3, 101, 112};
  return oid;
}
const Botan::OID& oid_ec_public_key() {
  static const Botan::OID oid{1, 2, 840, 10045, 2, 1};
  return oid;
}
const Botan::OID& oid_prime256v1() {
  static const Botan::OID oid{1, 2, 840, 10045, 3, 1, 7};
  return oid;
}

// Matches EXPLICIT wrappers and also an IMPLICIT SET, which stays constructed. `is_a` compares the
// class bits exactly, so a primitive [0] or [1] does not match.
constexpr auto k_context_constructed = static_cast<Botan::ASN1_Tag>(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED);

std::span<const std::uint8_t> bits_of(const Botan::BER_Object& obj) { return {obj.bits(), obj.length()}; }

// The next element, which must be a primitive of `type` in `cls`.
Botan::BER_Object next_primitive(Botan::BER_Decoder& dec, Botan::ASN1_Tag type, Botan::ASN1_Tag cls) {
  // At the end of the data Botan returns an object of no type, which fails the assertion too, so a
  // missing field throws just as a wrong one does.
  Botan::BER_Object obj = dec.get_next_object();
  obj.assert_is_a(type, cls);
  return obj;
}

// A BIT STRING's contents: the unused-bits count must be zero, since every key we read is
// a whole number of bytes.
std::optional<std::vector<std::uint8_t>> whole_bytes_of_bit_string(const Botan::BER_Object& obj) {
  const auto bits = bits_of(obj);
  // The first content byte is the unused-bits count, so a 65-byte point arrives as 66 bytes
  // starting with 0. A lone 0 byte passes and gives an empty vector, because length is not checked
  // here.
  if (bits.empty() || bits[0] != 0) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(bits.begin() + 1, bits.end());
}

// INTEGER 0 or INTEGER 1 in its one-byte DER form; anything else is nullopt.
std::optional<std::uint8_t> small_version(const Botan::BER_Object& obj) {
  const auto bits = bits_of(obj);
  // The length test refuses an empty integer and a padded one such as 00 01; the value test
  // refuses 2 and above, and negative numbers, whose top bit is set.
  if (bits.size() != 1 || bits[0] > 1) {
    return std::nullopt;
  }
  return bits[0];
}

// The parts of a PKCS#8 document (RFC 5958 OneAsymmetricKey, which includes RFC 5208).
struct Pkcs8Parts {
  std::uint8_t version = 0;
  Botan::OID algorithm;
  // Kept undecoded because the rule depends on the algorithm: Ed25519 must have none, P-256 must
  // name its curve here.
  std::optional<Botan::BER_Object> parameters;
  Botan::BER_Object private_key;  // the OCTET STRING; its buffer zeroes itself
  std::optional<std::vector<std::uint8_t>> public_key;
};

// Throws Botan's decoding errors; the public readers turn any of them into nullopt.
std::optional<Pkcs8Parts> read_pkcs8(std::span<const std::uint8_t> der) {
  Pkcs8Parts parts;
  Botan::BER_Decoder top(der.data(), der.size());
  Botan::BER_Decoder seq = top.start_cons(Botan::SEQUENCE);
  const auto version = small_version(next_primitive(seq, Botan::INTEGER, Botan::UNIVERSAL));
  if (!version) {
    return std::nullopt;
  }
  parts.version = *version;

  Botan::BER_Decoder alg = seq.start_cons(Botan::SEQUENCE);
  alg.decode(parts.algorithm);
  if (alg.more_items()) {
    parts.parameters = alg.get_next_object();
  }
  // Throws if a third element is left, since at most the OID and one parameters element were read.
  alg.end_cons();

  parts.private_key = next_primitive(seq, Botan::OCTET_STRING, Botan::UNIVERSAL);

  // attributes [0] IMPLICIT SET OPTIONAL, then (version 2 only) publicKey [1] IMPLICIT
  // BIT STRING OPTIONAL, in that order.
  bool seen_attributes = false;
  while (seq.more_items()) {
    Botan::BER_Object obj = seq.get_next_object();
    // The guards enforce order as well as number: a second [0], or a [0] after [1], matches
    // neither branch and falls through to the nullopt below.
    if (obj.is_a(0, k_context_constructed) && !seen_attributes && !parts.public_key) {
      seen_attributes = true;
      continue;
    }
    // IMPLICIT tagging replaces the BIT STRING tag, so the object is primitive and its contents
    // begin directly with the unused-bits count. The field value 1 means a version 2 document;
    // with field value 0, a [1] is refused.
    if (obj.is_a(1, Botan::CONTEXT_SPECIFIC) && parts.version == 1 && !parts.public_key) {
      parts.public_key = whole_bytes_of_bit_string(obj);
      if (!parts.public_key) {
        return std::nullopt;
      }
      continue;
    }
    return std::nullopt;
  }
  seq.end_cons();
  // `end_cons` only covers the inside of the SEQUENCE; this catches bytes that follow it.
  top.verify_end();
  return parts;
}

struct SpkiParts {
  Botan::OID algorithm;
  std::optional<Botan::BER_Object> parameters;
  std::vector<std::uint8_t> key;
};

std::optional<SpkiParts> read_spki(std::span<const std::uint8_t> der) {
  SpkiParts parts;
  Botan::BER_Decoder top(der.data(), der.size());
  Botan::BER_Decoder seq = top.start_cons(Botan::SEQUENCE);
  Botan::BER_Decoder alg = seq.start_cons(Botan::SEQUENCE);
  alg.decode(parts.algorithm);
  if (alg.more_items()) {
    parts.parameters = alg.get_next_object();
  }
  alg.end_cons();
  auto key = whole_bytes_of_bit_string(next_primitive(seq, Botan::BIT_STRING, Botan::UNIVERSAL));
  if (!key) {
    return std::nullopt;
  }
  parts.key = std::move(*key);
  seq.end_cons();
  top.verify_end();
  return parts;
}

// Parameters that are not an OID, such as NULL or a SEQUENCE of explicit curve values, give false,
// while a damaged OID throws.
bool names_prime256v1(const Botan::BER_Object& parameters) {
  if (!parameters.is_a(Botan::OBJECT_ID, Botan::UNIVERSAL)) {
    return false;
  }
  // A decoder over the object would read its contents as elements; the OID reader wants
  // the whole element, so it is written out again first.
  std::vector<std::uint8_t> element;
  // For prime256v1 the eight content bytes become a ten-byte element, 06 08 and then those bytes.
  Botan::DER_Encoder(element).add_object(Botan::OBJECT_ID, Botan::UNIVERSAL, parameters.bits(), parameters.length());
  Botan::OID curve;
  Botan::BER_Decoder(element).decode(curve).verify_end();
  return curve == oid_prime256v1();
}

std::optional<P256Pkcs8> read_p256_pkcs8(std::span<const std::uint8_t> der) {
  auto parts = read_pkcs8(der);
  if (!parts || parts->algorithm != oid_ec_public_key() || !parts->parameters ||
      !names_prime256v1(*parts->parameters)) {
    return std::nullopt;
  }
  P256Pkcs8 out;
  // A version 2 document can carry the point here and again inside the ECPrivateKey. Both are
  // collected, the outer one first, without being compared.
  if (parts->public_key) {
    out.public_points.push_back(std::move(*parts->public_key));
  }

  // RFC 5915 ECPrivateKey.
  Botan::BER_Decoder inner_top(parts->private_key.value);
  Botan::BER_Decoder ec = inner_top.start_cons(Botan::SEQUENCE);
  const auto version = small_version(next_primitive(ec, Botan::INTEGER, Botan::UNIVERSAL));
  // Comparing the optional itself refuses a malformed version along with version 0, since an empty
  // optional equals no value.
  if (version != std::uint8_t{1}) {
    return std::nullopt;
  }
  const Botan::BER_Object scalar = next_primitive(ec, Botan::OCTET_STRING, Botan::UNIVERSAL);
  // The width is fixed, so a small scalar must keep its leading zero bytes; 31 bytes are refused,
  // not padded.
  if (scalar.length() != k_p256_scalar_bytes) {
    return std::nullopt;
  }
  out.scalar.assign(scalar.bits(), scalar.bits() + scalar.length());

  bool seen_parameters = false;
  bool seen_public_key = false;
  while (ec.more_items()) {
    Botan::BER_Object obj = ec.get_next_object();
    if (obj.is_a(0, k_context_constructed) && !seen_parameters && !seen_public_key) {
      seen_parameters = true;
      // This tag is EXPLICIT, so the object's contents are a complete element of their own, and
      // `verify_end` insists that nothing follows it.
      Botan::BER_Decoder explicit_params(obj);
      const Botan::BER_Object named = explicit_params.get_next_object();
      explicit_params.verify_end();
      if (!names_prime256v1(named)) {
        return std::nullopt;
      }
      continue;
    }
    if (obj.is_a(1, k_context_constructed) && !seen_public_key) {
      seen_public_key = true;
      Botan::BER_Decoder explicit_key(obj);
      // Unlike the outer IMPLICIT [1], this one wraps a whole BIT STRING, so its tag is read
      // before the unused-bits count.
      auto point = whole_bytes_of_bit_string(next_primitive(explicit_key, Botan::BIT_STRING, Botan::UNIVERSAL));
      explicit_key.verify_end();
      if (!point) {
        return std::nullopt;
      }
      out.public_points.push_back(std::move(*point));
      continue;
    }
    return std::nullopt;
  }
  ec.end_cons();
  inner_top.verify_end();
  return out;
}

std::optional<Ed25519Pkcs8> read_ed25519_pkcs8(std::span<const std::uint8_t> der) {
  auto parts = read_pkcs8(der);
  // An encoded NULL counts as parameters too and is refused.
  if (!parts || parts->algorithm != oid_ed25519() || parts->parameters) {
    return std::nullopt;
  }
  Ed25519Pkcs8 out;
  if (parts->public_key) {
    // Must come before the copy below, which writes into a 32-byte array without checking its
    // bounds.
    if (parts->public_key->size() != k_ed25519_key_bytes) {
      return std::nullopt;
    }
    out.public_key.emplace();
    std::ranges::copy(*parts->public_key, out.public_key->begin());
  }
  // CurvePrivateKey ::= OCTET STRING, inside the privateKey OCTET STRING.
  Botan::BER_Decoder inner(parts->private_key.value);
  // With a 32-byte seed the outer string holds 34 bytes: 04 20 and then the seed.
  const Botan::BER_Object seed = next_primitive(inner, Botan::OCTET_STRING, Botan::UNIVERSAL);
  inner.verify_end();
  if (seed.length() != k_ed25519_key_bytes) {
    return std::nullopt;
  }
  out.seed.assign(seed.bits(), seed.bits() + seed.length());
  return out;
}

// Runs a Botan encoder into zeroing memory; nullopt if it throws.
template <class Build>
std::optional<Botan::secure_vector<std::uint8_t>> encode_with(Build&& build) noexcept {
  // The function is noexcept, so an exception not derived from std::exception would end the
  // program.
  try {
    Botan::secure_vector<std::uint8_t> out;
    Botan::DER_Encoder enc(out);
    // Bytes reach `out` when the outermost SEQUENCE is closed, so a builder must match each
    // `start_cons` with an `end_cons`.
    std::forward<Build>(build)(enc);
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SecretBytes to_secret(const Botan::secure_vector<std::uint8_t>& bytes) { return SecretBytes(bytes.begin(), bytes.end()); }

}  // namespace

std::optional<SecretBytes> encode_ed25519_pkcs8(std::span<const std::uint8_t, 32> seed,
                                                std::span<const std::uint8_t, 32> public_key) {
  auto der = encode_with([&](Botan::DER_Encoder& enc) {
    // Wraps the seed in its own OCTET STRING (04 20), which the outer encoder wraps again (04 22).
    // The temporary holds the seed, hence the zeroing vector.
    Botan::secure_vector<std::uint8_t> curve_private_key;
    Botan::DER_Encoder(curve_private_key).encode(seed.data(), seed.size(), Botan::OCTET_STRING);
    enc.start_cons(Botan::SEQUENCE)
        .encode(std::size_t{1})
        .start_cons(Botan::SEQUENCE)
        .encode(oid_ed25519())
        .end_cons()
        .encode(curve_private_key, Botan::OCTET_STRING)
        .encode(public_key.data(), public_key.size(), Botan::BIT_STRING, static_cast<Botan::ASN1_Tag>(1),
                Botan::CONTEXT_SPECIFIC)
        .end_cons();
  });
  // 83 = 2 for the SEQUENCE header, 3 for the version, 7 for the algorithm, 36 for the doubly
  // wrapped seed and 35 for the public key with its tag, length and unused-bits byte.
  if (!der || der->size() != k_ed25519_pkcs8_bytes) {
    return std::nullopt;
  }
  return to_secret(*der);
}

std::optional<SecretBytes> encode_p256_pkcs8(std::span<const std::uint8_t, 32> scalar,
                                             std::span<const std::uint8_t, 65> point) {
  auto der = encode_with([&](Botan::DER_Encoder& enc) {
    Botan::secure_vector<std::uint8_t> ec_private_key;
    Botan::DER_Encoder(ec_private_key)
        .start_cons(Botan::SEQUENCE)
        .encode(std::size_t{1})
        .encode(scalar.data(), scalar.size(), Botan::OCTET_STRING)
        .start_explicit(1)
        .encode(point.data(), point.size(), Botan::BIT_STRING)
        .end_explicit()
        .end_cons();
    enc.start_cons(Botan::SEQUENCE)
        .encode(std::size_t{0})
        .start_cons(Botan::SEQUENCE)
        .encode(oid_ec_public_key())
        .encode(oid_prime256v1())
        .end_cons()
        .encode(ec_private_key, Botan::OCTET_STRING)
        .end_cons();
  });
  // 138 = 3 + 3 + 21 + 111: header, version, algorithm with curve, and wrapped ECPrivateKey. The
  // header takes 3 bytes because the 135 bytes of content exceed the 127 that a one-byte length
  // can express.
  if (!der || der->size() != k_p256_pkcs8_bytes) {
    return std::nullopt;
  }
  return to_secret(*der);
}

std::optional<std::vector<std::uint8_t>> encode_ed25519_spki(std::span<const std::uint8_t, 32> key) {
  auto der = encode_with([&](Botan::DER_Encoder& enc) {
    enc.start_cons(Botan::SEQUENCE)
        .start_cons(Botan::SEQUENCE)
        .encode(oid_ed25519())
        .end_cons()
        .encode(key.data(), key.size(), Botan::BIT_STRING)
        .end_cons();
  });
  // 44 = 2 for the header, 7 for the algorithm and 35 for the BIT STRING.
  if (!der || der->size() != k_ed25519_spki_bytes) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(der->begin(), der->end());
}

std::optional<std::vector<std::uint8_t>> encode_p256_spki(std::span<const std::uint8_t, 65> point) {
  auto der = encode_with([&](Botan::DER_Encoder& enc) {
    enc.start_cons(Botan::SEQUENCE)
        .start_cons(Botan::SEQUENCE)
        .encode(oid_ec_public_key())
        .encode(oid_prime256v1())
        .end_cons()
        .encode(point.data(), point.size(), Botan::BIT_STRING)
        .end_cons();
  });
  // 91 = 2 for the header, 21 for the algorithm with its curve and 68 for the BIT STRING.
  if (!der || der->size() != k_p256_spki_bytes) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(der->begin(), der->end());
}

std::optional<Ed25519Pkcs8> decode_ed25519_pkcs8(std::span<const std::uint8_t> der) {
  try {
    return read_ed25519_pkcs8(der);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<P256Pkcs8> decode_p256_pkcs8(std::span<const std::uint8_t> der) {
  try {
    return read_p256_pkcs8(der);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Ed25519Key> decode_ed25519_spki(std::span<const std::uint8_t> der) {
  try {
    auto parts = read_spki(der);
    if (!parts || parts->algorithm != oid_ed25519() || parts->parameters ||
        parts->key.size() != k_ed25519_key_bytes) {
      return std::nullopt;
    }
    Ed25519Key key{};
    std::ranges::copy(parts->key, key.begin());
    return key;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> decode_p256_spki(std::span<const std::uint8_t> der) {
  try {
    auto parts = read_spki(der);
    if (!parts || parts->algorithm != oid_ec_public_key() || !parts->parameters ||
        !names_prime256v1(*parts->parameters)) {
      return std::nullopt;
    }
    // A member reached through the optional is not moved implicitly; without `std::move` the
    // vector would be copied.
    return std::move(parts->key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tarnwell::crypto::der
