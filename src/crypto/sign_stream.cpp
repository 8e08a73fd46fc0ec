// StreamingVerifier: the framing is hashed first, then each piece as it comes, counted
// against the framing cap. Whole-message verification goes through it as well, so the two
// cannot part.
#include "tarnwell/crypto/sign.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "p256.hpp"
#include "sign_ed25519.hpp"
#include "sign_framing.hpp"

namespace tarnwell::crypto::sign {
namespace {

// monostate stands for an agreement key, which a PublicSigningKey never holds.
using Check = std::variant<std::monostate, ed25519::Verifier, p256::Verifier>;

struct Feed {
  std::span<const std::uint8_t> piece;
  void operator()(std::monostate) const {}
  template <class Verifier>
  void operator()(Verifier& verifier) const {
    verifier.update(piece);
  }
};

struct Judge {
  bool operator()(std::monostate) const { return false; }
  template <class Verifier>
  bool operator()(Verifier& verifier) const {
    return std::move(verifier).finish();
  }
};

}  // namespace

struct StreamingVerifier::Impl {
  Check check;
  KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
  std::size_t payload_size = 0;
  bool over_cap = false;
};

StreamingVerifier::StreamingVerifier(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
StreamingVerifier::StreamingVerifier(StreamingVerifier&&) noexcept = default;
StreamingVerifier& StreamingVerifier::operator=(StreamingVerifier&&) noexcept = default;
StreamingVerifier::~StreamingVerifier() = default;

StreamingVerifier PublicSigningKey::begin_verify(SigningContext context,
                                                 std::span<const std::uint8_t> signature) const {
  auto impl = std::make_unique<StreamingVerifier::Impl>();
  impl->algorithm = m_algorithm;
  switch (m_algorithm) {
    case KeyAlgorithm::Ed25519: {
      ed25519::PublicKey key{};
      std::ranges::copy(m_key, key.begin());
      impl->check.emplace<ed25519::Verifier>(key, signature);
      break;
    }
    case KeyAlgorithm::EcdsaP256: {
      p256::Point point{};
      std::ranges::copy(m_key, point.begin());
      impl->check.emplace<p256::Verifier>(point, signature);
      break;
    }
    case KeyAlgorithm::X25519:
    case KeyAlgorithm::EcdhP256:
      break;
  }
  std::visit(Feed{framing::header(context)}, impl->check);
  return StreamingVerifier(std::move(impl));
}

std::expected<void, CryptoError> StreamingVerifier::update(std::span<const std::uint8_t> piece) {
  // Counted before anything is hashed, so that a source larger than the cap is refused at
  // the piece that crosses it.
  if (m_impl->over_cap || piece.size() > k_max_payload_bytes - m_impl->payload_size) {
    m_impl->over_cap = true;
    return std::unexpected(framing::cap_exceeded());
  }
  m_impl->payload_size += piece.size();
  std::visit(Feed{piece}, m_impl->check);
  return {};
}

std::expected<void, CryptoError> StreamingVerifier::finish() && {
  if (m_impl->over_cap) {
    return std::unexpected(framing::cap_exceeded());
  }
  if (std::holds_alternative<std::monostate>(m_impl->check)) {
    return std::unexpected(
        CryptoError::unsupported(std::string(algorithm_name(m_impl->algorithm)) + " is not a signing algorithm"));
  }
  if (!std::visit(Judge{}, m_impl->check)) {
    return std::unexpected(CryptoError::bad_signature());
  }
  return {};
}

}  // namespace tarnwell::crypto::sign
