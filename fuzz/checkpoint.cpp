// Checkpoint statement verification. The statement is the input, signed by a fixed
// identity key, so that the reading behind the signature check is reached; a statement
// that verifies pins exactly the vault, sequence number and head it was checked against.
#include <array>

#include "fuzz_support.hpp"
#include "tarnwell/audit/checkpoint.hpp"
#include "tarnwell/crypto/sign.hpp"

namespace audit = tarnwell::audit;
namespace crypto = tarnwell::crypto;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

namespace {

constexpr std::string_view k_vault_id = "vlt_0123456789abcdef";
constexpr std::int64_t k_upto_seq = 42;
constexpr std::array<std::uint8_t, 32> k_head{0xab, 0xcd};

const crypto::sign::SigningKeypair& identity() {
  static const crypto::sign::SigningKeypair pair = [] {
    auto generated = crypto::sign::SigningKeypair::generate(crypto::KeyAlgorithm::Ed25519);
    TW_FUZZ_EXPECT(generated.has_value());
    return std::move(*generated);
  }();
  return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view statement = fuzz::text(data, size);
  const auto signature = identity().sign(crypto::sign::SigningContext::AuditCheckpoint, fuzz::bytes(data, size));
  TW_FUZZ_EXPECT(signature.has_value());
  const crypto::sign::PublicSigningKey key = identity().public_key();
  const auto verified = audit::verify_checkpoint(key, statement, *signature, k_vault_id, k_upto_seq, k_head);
  if (verified.has_value()) {
    TW_FUZZ_EXPECT(!audit::verify_checkpoint(key, statement, *signature, k_vault_id, k_upto_seq + 1, k_head));
    constexpr std::array<std::uint8_t, 32> k_other_head{0xab, 0xce};
    TW_FUZZ_EXPECT(!audit::verify_checkpoint(key, statement, *signature, k_vault_id, k_upto_seq, k_other_head));
  }
  return 0;
}
