#include "tarnwell/crypto/sha256.hpp"

// The 1.1.1 interface for the reason given in sha512.cpp: linked statically, these calls
// bring the assembly alone, where EVP would bring the provider machinery.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>

#include "tarnwell/contracts/invariant.hpp"

namespace tarnwell::crypto::hash {
namespace {

static_assert(SHA256_DIGEST_LENGTH == Sha256::k_digest_bytes);
static_assert(sizeof(SHA256_CTX) == Sha256::k_state_bytes);
static_assert(alignof(SHA256_CTX) <= 8);

SHA256_CTX* context(std::array<std::uint8_t, Sha256::k_state_bytes>& state) {
  return reinterpret_cast<SHA256_CTX*>(state.data());
}

}  // namespace

Sha256::Sha256() { TW_INVARIANT(::SHA256_Init(context(m_state)) == 1, "SHA-256 failed"); }

void Sha256::update(std::span<const std::uint8_t> piece) {
  TW_INVARIANT(::SHA256_Update(context(m_state), piece.data(), piece.size()) == 1, "SHA-256 failed");
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  TW_INVARIANT(::SHA256_Final(digest.data(), context(m_state)) == 1, "SHA-256 failed");
  return digest;
}

}  // namespace tarnwell::crypto::hash
