/*
 * Signs and verifies payloads under a signing context, with Ed25519 or ECDSA P-256 behind one
 * interface, and converts the keys to and from DER. Every signature covers a framing header built
 * from the context followed by the payload; FramedMessage keeps the two in one buffer, while the
 * span overloads pass them on separately. A key pair holds one of two private key types in a
 * variant, and its methods dispatch on which is present. The key agreement algorithms share the
 * same enum, so key creation and encoding refuse them with an error. Payload size is checked
 * before signing or verifying starts.
 */
#include "tarnwell/crypto/sign.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "der.hpp"
#include "p256.hpp"
#include "sign_ed25519.hpp"
#include "sign_framing.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::crypto {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. The final return serves only values outside the enum. These spellings are also
// what algorithm_from_name accepts and what fingerprint passes on.
std::string_view algorithm_name(KeyAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case KeyAlgorithm::Ed25519:
      return "ed25519";
    case KeyAlgorithm::EcdsaP256:
      return "ecdsa_p256";
    case KeyAlgorithm::X25519:
      return "x25519";
    case KeyAlgorithm::EcdhP256:
      return "ecdh_p256";
  }
  return "unknown";
}

// Inverts algorithm_name by trying each algorithm in the list, so the spellings live in one place.
// The match is exact and case-sensitive, and "unknown" gives nullopt. A new enumerator must be
// added to this list too, and no compiler warning will ask for it.
std::optional<KeyAlgorithm> algorithm_from_name(std::string_view name) noexcept {
  for (const KeyAlgorithm a :
       {KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256, KeyAlgorithm::X25519, KeyAlgorithm::EcdhP256}) {
    if (algorithm_name(a) == name) {
      return a;
    }
  }
  return std::nullopt;
}

// A value outside the enum counts as not signing, so an unexpected value is refused rather than
// accepted.
bool is_signing_algorithm(KeyAlgorithm algorithm) noexcept {
  switch (algorithm) {
    case KeyAlgorithm::Ed25519:
    case KeyAlgorithm::EcdsaP256:
      return true;
    case KeyAlgorithm::X25519:
    case KeyAlgorithm::EcdhP256:
      return false;
  }
  return false;
}

}  // namespace tarnwell::crypto

namespace tarnwell::crypto::sign {
namespace {

constexpr std::string_view k_self_test_payload = "tarnwell-self-test";
static_assert(k_self_test_payload.size() == 18);

// Checked before any DER parsing, so oversized input costs nothing beyond the comparison.
constexpr std::size_t k_max_spki_bytes = 8192;

// Memory for a framed message, left uninitialised: the caller overwrites the payload, and
// zeroing it first would cost a pass that the read then makes again. A large buffer is
// offered to the kernel for huge pages: it is first touched by the read that fills it, and
// faulting it in 4 KiB at a time cost more than hashing it (some 13 µs a fault here).
std::unique_ptr<std::uint8_t[]> payload_buffer(std::size_t size) {
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
#ifdef MADV_HUGEPAGE
  constexpr std::size_t k_huge_page = std::size_t{2} << 20;
  // Two huge pages is the least size that holds a whole aligned one wherever the buffer starts,
  // since rounding the start up and the end down can each lose almost 2 MiB.
  if (size >= 2 * k_huge_page) {
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.get());
    // The start is rounded up and the end down, so the advice covers only whole huge pages inside
    // this allocation. With a start 16 bytes past 1 MiB and a size of 5 MiB, first is 2 MiB and
    // last is 6 MiB, so 4 MiB is advised and both edges keep ordinary pages.
    const std::uintptr_t first = (start + k_huge_page - 1) & ~(k_huge_page - 1);
    const std::uintptr_t last = (start + size) & ~(k_huge_page - 1);
    if (last > first) {
      // Advice only: without huge pages the buffer works the same, just slower to fill.
      std::ignore = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
  }
#endif
  return buffer;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Needs at least N bytes, because first(N) is undefined on a shorter span; anything after N is
// ignored. The callers here rely on m_key having the length that belongs to its algorithm.
template <std::size_t N>
std::array<std::uint8_t, N> to_array(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, N> out{};
  std::ranges::copy(bytes.first(N), out.begin());
  return out;
}

CryptoError not_signing(KeyAlgorithm algorithm) {
  return CryptoError::unsupported(std::string(algorithm_name(algorithm)) + " is not a signing algorithm");
}

}  // namespace

// Like algorithm_name, this has no default case, so a compiler warning can catch a context added
// without a name.
std::string_view context_name(SigningContext context) noexcept {
  switch (context) {
    case SigningContext::Message:
      return "message";
    case SigningContext::File:
      return "file";
    case SigningContext::DeviceCertificate:
      return "device_certificate";
    case SigningContext::Policy:
      return "policy";
    case SigningContext::UpdateManifest:
      return "update_manifest";
    case SigningContext::Webhook:
      return "webhook";
    case SigningContext::AuthenticationChallenge:
      return "authentication_challenge";
    case SigningContext::AuditCheckpoint:
      return "audit_checkpoint";
    case SigningContext::BackupManifest:
      return "backup_manifest";
    case SigningContext::Revocation:
      return "revocation";
    case SigningContext::SshAuthentication:
      return "ssh_authentication";
    case SigningContext::ApplicationSession:
      return "application_session";
    case SigningContext::CodeArtifact:
      return "code_artifact";
  }
  return "unknown";
}

// Gives the header and payload as one owned vector. The reserve makes room for both at once, so
// appending the payload does not reallocate.
std::expected<std::vector<std::uint8_t>, CryptoError> frame_message(SigningContext context,
                                                                   std::span<const std::uint8_t> payload) {
  TW_TRY(framing::check_cap(payload.size()));
  std::vector<std::uint8_t> framed = framing::header(context);
  framed.reserve(framed.size() + payload.size());
  framed.insert(framed.end(), payload.begin(), payload.end());
  return framed;
}

// ---- FramedMessage ----

FramedMessage::FramedMessage(SigningContext context, std::size_t payload_size) : m_context(context) {
  // Only the header is written here. The payload bytes stay uninitialised until the caller fills
  // them, so they must not be read, signed or verified before that. The size is not checked
  // against the cap either; sign and verify do that later.
  const std::vector<std::uint8_t> header = framing::header(context);
  m_header_size = header.size();
  m_size = m_header_size + payload_size;
  m_capacity = m_size;
  m_buffer = payload_buffer(m_capacity);
  std::ranges::copy(header, m_buffer.get());
}

FramedMessage FramedMessage::copy_of(SigningContext context, std::span<const std::uint8_t> payload) {
  FramedMessage message(context, payload.size());
  std::ranges::copy(payload, message.payload().begin());
  return message;
}

// Sets the payload length while keeping the header and the bytes already present. Shrinking only
// lowers m_size and keeps the allocation; growing leaves the added bytes uninitialised for the
// caller to fill. When the capacity is exceeded the buffer is replaced, so spans taken from
// payload earlier then dangle.
void FramedMessage::resize_payload(std::size_t payload_size) {
  const std::size_t size = m_header_size + payload_size;
  if (size > m_capacity) {
    // Geometric growth keeps a source that grows in many small steps linear.
    const std::size_t capacity = std::max(size, 2 * m_capacity);
    // With a capacity of 100 and a need of 101, the new buffer holds 200 bytes, while a need of
    // 500 gets exactly 500. Copying the old m_size bytes carries the header over too, and it must
    // happen before m_buffer is replaced, which frees the old memory.
    auto buffer = payload_buffer(capacity);
    std::copy_n(m_buffer.get(), m_size, buffer.get());
    m_buffer = std::move(buffer);
    m_capacity = capacity;
  }
  m_size = size;
}

// ---- PublicSigningKey ----

std::expected<PublicSigningKey, CryptoError> PublicSigningKey::from_spki_der(std::span<const std::uint8_t> der) {
  if (der.size() > k_max_spki_bytes) {
    return std::unexpected(CryptoError::invalid_format("public key exceeds size cap"));
  }
  // A well-formed Ed25519 encoding whose bytes are not a curve point is not accepted here; it
  // falls through to the P-256 decoder and, if that refuses it as well, to the general error.
  // Passing this test says nothing of the point's order, which is judged during verification.
  if (const auto key = der::decode_ed25519_spki(der); key && ed25519::decodes_to_point(*key)) {
    return PublicSigningKey(KeyAlgorithm::Ed25519, std::vector<std::uint8_t>(key->begin(), key->end()));
  }
  if (const auto point = p256::from_spki(der)) {
    return PublicSigningKey(KeyAlgorithm::EcdsaP256, std::vector<std::uint8_t>(point->begin(), point->end()));
  }
  return std::unexpected(
      CryptoError::invalid_format("not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)"));
}

std::expected<void, CryptoError> PublicSigningKey::verify(SigningContext context, std::span<const std::uint8_t> payload,
                                                          std::span<const std::uint8_t> signature) const {
  // The cap comes first, so an oversized payload is refused before a verifier is created. From
  // there the one-shot form is the streaming one with a single update, which keeps one
  // verification path for both.
  TW_TRY(framing::check_cap(payload.size()));
  StreamingVerifier verifier = begin_verify(context, signature);
  TW_TRY(verifier.update(payload));
  return std::move(verifier).finish();
}

std::expected<void, CryptoError> PublicSigningKey::verify(const FramedMessage& message,
                                                          std::span<const std::uint8_t> signature) const {
  // Only the context and the payload are handed on; the header bytes stored in the message are not
  // read here.
  return verify(message.context(), message.payload(), signature);
}

// Encodes the raw key bytes as SubjectPublicKeyInfo for the key's own algorithm. The key agreement
// cases leave the switch and end in the same error as an algorithm outside the enum.
std::expected<std::vector<std::uint8_t>, CryptoError> PublicSigningKey::to_spki_der() const {
  std::optional<std::vector<std::uint8_t>> der;
  switch (m_algorithm) {
    case KeyAlgorithm::Ed25519:
      der = der::encode_ed25519_spki(to_array<der::k_ed25519_key_bytes>(m_key));
      if (!der) {
        return std::unexpected(CryptoError::invalid_format("ed25519 spki encode"));
      }
      return std::move(*der);
    case KeyAlgorithm::EcdsaP256:
      der = der::encode_p256_spki(to_array<der::k_p256_point_bytes>(m_key));
      if (!der) {
        return std::unexpected(CryptoError::invalid_format("p256 spki encode"));
      }
      return std::move(*der);
    case KeyAlgorithm::X25519:
    case KeyAlgorithm::EcdhP256:
      break;
  }
  return std::unexpected(not_signing(m_algorithm));
}

// Works on the SPKI encoding rather than the raw key bytes, so the result depends on to_spki_der
// staying byte for byte stable. An encoding failure is returned unchanged.
std::expected<std::string, CryptoError> PublicSigningKey::fingerprint() const {
  TW_TRY_ASSIGN(const std::vector<std::uint8_t> spki, to_spki_der());
  return hash::fingerprint(algorithm_name(m_algorithm), spki);
}

// ---- SigningKeypair ----

struct SigningKeypair::Impl {
  // Exactly one private key, whose alternative decides the algorithm; nothing else records it.
  // Adding a third type means revisiting each method that treats "not Ed25519" as P-256.
  std::variant<ed25519::SecretKey, p256::PrivateKey> key;
  // Set only by SigningKeypairAccess::mismatched_ed25519, for tests of self_test.
  std::optional<ed25519::PublicKey> public_override;
};

SigningKeypair::SigningKeypair(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The moves and the destructor are defaulted here because unique_ptr needs Impl to be complete to
// delete it. A moved-from pair has a null m_impl, which the other methods dereference without a
// check, so it may only be destroyed or assigned to.
SigningKeypair::SigningKeypair(SigningKeypair&&) noexcept = default;
SigningKeypair& SigningKeypair::operator=(SigningKeypair&&) noexcept = default;
SigningKeypair::~SigningKeypair() = default;

// The key is taken by value and moved onward; SecretKey's move constructor zeroes its source, so
// no stale copy of the secret is left behind on the way into Impl.
SigningKeypair SigningKeypairAccess::from_ed25519(ed25519::SecretKey key) {
  return SigningKeypair(std::make_unique<SigningKeypair::Impl>(SigningKeypair::Impl{std::move(key), std::nullopt}));
}

SigningKeypair SigningKeypairAccess::mismatched_ed25519(std::span<const std::uint8_t, 32> seed,
                                                        const ed25519::PublicKey& public_key) {
  return SigningKeypair(std::make_unique<SigningKeypair::Impl>(
      SigningKeypair::Impl{ed25519::SecretKey::from_seed(seed), public_key}));
}

std::expected<SigningKeypair, CryptoError> SigningKeypair::generate(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::Ed25519:
      return SigningKeypairAccess::from_ed25519(ed25519::SecretKey::generate());
    case KeyAlgorithm::EcdsaP256:
      return SigningKeypair(std::make_unique<Impl>(Impl{p256::PrivateKey::generate(), std::nullopt}));
    case KeyAlgorithm::X25519:
    case KeyAlgorithm::EcdhP256:
      break;
  }
  return std::unexpected(not_signing(algorithm));
}

// The caller names the expected algorithm, and the input is parsed only as that type; unlike
// from_spki_der, nothing else is tried. An encoding of the other type is therefore a format error.
std::expected<SigningKeypair, CryptoError> SigningKeypair::from_pkcs8_der(KeyAlgorithm algorithm,
                                                                         std::span<const std::uint8_t> der) {
  switch (algorithm) {
    case KeyAlgorithm::Ed25519: {
      const auto doc = der::decode_ed25519_pkcs8(der);
      if (!doc) {
        return std::unexpected(CryptoError::invalid_format("ed25519 pkcs8 parse"));
      }
      ed25519::SecretKey key =
          ed25519::SecretKey::from_seed(std::span<const std::uint8_t, ed25519::k_seed_bytes>(doc->seed.data(), 32));
      // The public key in the document is optional. If present it must equal the one derived from
      // the seed, otherwise the file's two halves do not belong together and the import fails. The
      // pair is built from the derived key in either case.
      if (doc->public_key && *doc->public_key != key.public_key()) {
        return std::unexpected(CryptoError::invalid_format("ed25519 pkcs8 parse"));
      }
      return SigningKeypairAccess::from_ed25519(std::move(key));
    }
    case KeyAlgorithm::EcdsaP256: {
      auto key = p256::from_pkcs8(der);
      if (!key) {
        return std::unexpected(CryptoError::invalid_format("p256 pkcs8 parse"));
      }
      return SigningKeypair(std::make_unique<Impl>(Impl{std::move(*key), std::nullopt}));
    }
    case KeyAlgorithm::X25519:
    case KeyAlgorithm::EcdhP256:
      break;
  }
  return std::unexpected(not_signing(algorithm));
}

KeyAlgorithm SigningKeypair::algorithm() const {
  // The variant has two alternatives, so anything that is not Ed25519 is P-256.
  return std::holds_alternative<ed25519::SecretKey>(m_impl->key) ? KeyAlgorithm::Ed25519 : KeyAlgorithm::EcdsaP256;
}

// Derives the public half on each call and returns an independent copy. For Ed25519 the override
// wins when set, which is how a deliberately mismatched pair shows the wrong key here while still
// signing with its own seed.
PublicSigningKey SigningKeypair::public_key() const {
  if (const auto* ed = std::get_if<ed25519::SecretKey>(&m_impl->key)) {
    const ed25519::PublicKey key = m_impl->public_override.value_or(ed->public_key());
    return PublicSigningKey(KeyAlgorithm::Ed25519, std::vector<std::uint8_t>(key.begin(), key.end()));
  }
  const p256::Point& point = std::get<p256::PrivateKey>(m_impl->key).public_point();
  return PublicSigningKey(KeyAlgorithm::EcdsaP256, std::vector<std::uint8_t>(point.begin(), point.end()));
}

std::expected<Signature, CryptoError> SigningKeypair::sign(SigningContext context,
                                                           std::span<const std::uint8_t> payload) const {
  // The cap applies to the payload alone, without the header, matching the check in verify.
  TW_TRY(framing::check_cap(payload.size()));
  const std::vector<std::uint8_t> header = framing::header(context);
  if (const auto* ed = std::get_if<ed25519::SecretKey>(&m_impl->key)) {
    // Header and payload go in as two pieces, so the payload is never copied to join them. Ed25519
    // hashes the payload twice, once for the nonce and once for the challenge, so its bytes must
    // not change during the call.
    return ed->sign(header, payload);
  }
  return std::get<p256::PrivateKey>(m_impl->key).sign(header, payload);
}

std::expected<Signature, CryptoError> SigningKeypair::sign(const FramedMessage& message) const {
  // Neither the FramedMessage constructor nor resize_payload checks the cap, so it has to be
  // enforced here.
  TW_TRY(framing::check_cap(message.payload_size()));
  if (const auto* ed = std::get_if<ed25519::SecretKey>(&m_impl->key)) {
    return ed->sign(message.framing(), message.payload());
  }
  return std::get<p256::PrivateKey>(m_impl->key).sign(message.framing(), message.payload());
}

// Signs a fixed payload with the private half and verifies it with whatever public_key reports, so
// a pair whose halves do not match fails here. An error from signing is returned before any
// verification.
std::expected<void, CryptoError> SigningKeypair::self_test() const {
  const auto payload = as_bytes(k_self_test_payload);
  TW_TRY_ASSIGN(const Signature signature, sign(SigningContext::Message, payload));
  return public_key().verify(SigningContext::Message, payload, signature);
}

std::expected<SecretBytes, CryptoError> SigningKeypair::to_pkcs8_der() const {
  if (const auto* ed = std::get_if<ed25519::SecretKey>(&m_impl->key)) {
    // Taken from the secret key, not from public_key(), so an override never reaches the exported
    // document and from_pkcs8_der's comparison holds when it is read back.
    const ed25519::PublicKey public_key = ed->public_key();
    auto der = der::encode_ed25519_pkcs8(ed->seed(), public_key);
    if (!der) {
      return std::unexpected(CryptoError::invalid_format("ed25519 pkcs8 encode"));
    }
    return std::move(*der);
  }
  auto der = p256::to_pkcs8(std::get<p256::PrivateKey>(m_impl->key));
  if (!der) {
    return std::unexpected(CryptoError::invalid_format("p256 pkcs8 encode"));
  }
  return std::move(*der);
}

}  // namespace tarnwell::crypto::sign
