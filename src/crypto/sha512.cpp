#include "sha512.hpp"

// SHA512_Init, _Update and _Final are the 1.1.1 interface, which OpenSSL 3 still ships but
// marks deprecated in favour of EVP. EVP would cost this one-shot program more: fetching a
// digest starts the provider and configuration machinery, and linked statically it brings
// some 4 MB of libcrypto where these calls bring about 30 KB (the same assembly is behind
// both). Asking for the 1.1.1 interface level keeps the deprecation attribute off these
// declarations, in this file alone.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::sha512 {
namespace {

static_assert(SHA512_DIGEST_LENGTH == k_digest_bytes);
static_assert(sizeof(SHA512_CTX) == Hasher::k_state_bytes);
static_assert(alignof(SHA512_CTX) <= 8);

SHA512_CTX* context(std::array<std::uint8_t, Hasher::k_state_bytes>& state) {
  return reinterpret_cast<SHA512_CTX*>(state.data());
}

}  // namespace

Hasher::Hasher() { TW_INVARIANT(::SHA512_Init(context(m_state)) == 1, "SHA-512 failed"); }

Hasher::Hasher(Hasher&& other) noexcept : m_state(other.m_state) {
  secure_zero(other.m_state.data(), other.m_state.size());
}

Hasher::~Hasher() { secure_zero(m_state.data(), m_state.size()); }

void Hasher::update(std::span<const std::uint8_t> piece) {
  TW_INVARIANT(::SHA512_Update(context(m_state), piece.data(), piece.size()) == 1, "SHA-512 failed");
}

void Hasher::finish(std::span<std::uint8_t, k_digest_bytes> digest) {
  TW_INVARIANT(::SHA512_Final(digest.data(), context(m_state)) == 1, "SHA-512 failed");
  secure_zero(m_state.data(), m_state.size());
}

}  // namespace tarnwell::crypto::sha512
