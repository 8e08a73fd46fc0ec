// Prepares what sign_verify_commands.sh times `tarnwell verify` against: a vault holding one
// file_signing key whose usage policy admits a payload of the framing cap, and a signature
// bundle for the given payload file, made through the core since the default policy would
// refuse a payload this large.
//
//   tarnwell_sign_verify_fixture <new vault> <payload file> <bundle out> <ed25519|ecdsa_p256>
//
// Prints the key id. The vault is made at the KDF floor: verification never unlocks it.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarnwell/core/init.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/sign.hpp"
#include "tarnwell/storage/store.hpp"

namespace {


int fail(const std::string& what) {
  std::fprintf(stderr, "sign_verify_fixture: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  namespace core = tarnwell::core;
  namespace contracts = tarnwell::contracts;
  if (argc != 5) {
    return fail("usage: <new vault> <payload file> <bundle out> <ed25519|ecdsa_p256>");
  }
  const auto algorithm = contracts::parse_algorithm(argv[4]);
  if (!algorithm.has_value() || !core::initialise().has_value()) {
    return fail("unknown algorithm or toolkit failure");
  }
  auto store = tarnwell::storage::Store::open(argv[1]);
  if (!store.has_value()) {
    return fail(store.error().display());
  }
  core::VaultOptions options;
  options.kdf = tarnwell::crypto::kdf::KdfParams{
      .algorithm = "argon2id", .version = 1, .m_cost_kib = 65'536, .t_cost = 2, .parallelism = 1};
  auto vault = core::Vault::create(std::move(*store), "velvet crayon harbour ostrich 1987", options);
  if (!vault.has_value()) {
    return fail(vault.error().message());
  }
  contracts::UsagePolicy policy = contracts::UsagePolicy::default_for(contracts::KeyPurpose::FileSigning);
  policy.max_payload_bytes = tarnwell::crypto::sign::k_max_payload_bytes;
  const auto key = vault->generate_key(core::GenerateRequest{.label = "bench",
                                                            .purpose = contracts::KeyPurpose::FileSigning,
                                                            .algorithm = *algorithm,
                                                            .usage_policy = policy});
  if (!key.has_value()) {
    return fail(key.error().message());
  }

  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto payload = core::Payload::copy_of(contracts::SigningContext::File, bytes);
  const auto bundle = vault->sign(core::KeyRef::id(key->id), contracts::SigningContext::File, payload);
  if (!bundle.has_value()) {
    return fail(bundle.error().message());
  }
  std::ofstream(argv[3], std::ios::binary)
      << fmt::format(R"({{"v":1,"algorithm":"{}","context":"file","key_id":"{}","fingerprint":"{}",)"
                     R"("signature_b64":"{}","created_at":{}}})",
                     contracts::to_wire(bundle->algorithm), bundle->key_id, bundle->fingerprint,
                     bundle->signature_b64, bundle->created_at);
  if (!vault->lock().has_value()) {
    return fail("lock failed");
  }
  std::printf("%s\n", key->id.c_str());
  return 0;
}
