// Makes what bench/compare times the command line against, through the core API rather
// than through thousands of command invocations:
//
//   tarnwell_fixtures keys <new vault> <count>
//       a vault holding <count> Ed25519 file_signing keys besides its identity key;
//   tarnwell_fixtures history <new vault> <events>
//       a vault whose audit history has about <events> events, a signed checkpoint after
//       every fourth event of its own;
//   tarnwell_fixtures signed <new vault> <payload> <bundle out> <public key out> <algorithm>
//       a vault with one file_signing key whose usage policy admits the framing cap, the
//       bundle of <payload> signed by it, and its public key as PEM (for --pub-file);
//       prints the key id;
//   tarnwell_fixtures derive
//       the unlock derivation alone: Argon2id with the recommended parameters.
//
// Every vault is made at the KDF floor with the passphrase below, by the functions the
// program itself uses, so the binary opens it like any other. Building switches SQLite's
// synchronous writes off for this connection only: thousands of one-transaction
// operations would otherwise wait on as many flushes, and durability of a scratch file
// is not what is measured.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "bundle.hpp"
#include "payload_file.hpp"
#include "tarnwell/core/init.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/kdf.hpp"
#include "tarnwell/crypto/random.hpp"
#include "tarnwell/crypto/sign.hpp"
#include "tarnwell/storage/store.hpp"
#include "vault_seam.hpp"

namespace {

namespace core = tarnwell::core;
namespace contracts = tarnwell::contracts;
namespace kdf = tarnwell::crypto::kdf;

constexpr std::string_view k_passphrase = "velvet crayon harbour ostrich 1987";

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "bench fixtures: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

template <typename T, typename E>
T must(std::expected<T, E> result, std::string_view what) {
  if (!result.has_value()) {
    fail(what);
  }
  return std::move(*result);
}

template <typename E>
void must(std::expected<void, E> result, std::string_view what) {
  if (!result.has_value()) {
    fail(what);
  }
}

std::size_t count_of(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') {
    fail("not a count");
  }
  return static_cast<std::size_t>(value);
}

core::Vault new_vault(const char* path) {
  auto store = must(tarnwell::storage::Store::open(path), "open the store");
  if (::sqlite3_exec(store.connection().raw(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("synchronous off");
  }
  core::VaultOptions options;
  options.kdf = kdf::KdfParams{.algorithm = "argon2id",
                               .version = 1,
                               .m_cost_kib = kdf::k_min_m_cost_kib,
                               .t_cost = kdf::k_min_t_cost,
                               .parallelism = 1};
  auto vault = core::Vault::create(std::move(store), k_passphrase, options);
  if (!vault.has_value()) {
    fail(vault.error().message());
  }
  return std::move(*vault);
}

void make_keys(const char* path, std::size_t count) {
  core::Vault vault = new_vault(path);
  for (std::size_t i = 0; i < count; ++i) {
    must(vault.generate_key(core::GenerateRequest{.label = "bench " + std::to_string(i),
                                                  .purpose = contracts::KeyPurpose::FileSigning,
                                                  .algorithm = contracts::Algorithm::Ed25519}),
         "generate");
  }
  must(vault.lock(), "lock");
}

void make_history(const char* path, std::size_t events) {
  core::Vault vault = new_vault(path);
  const core::EventDetails details =
      core::EventDetails().add("context", "file").add("key_id", "key_00000000000000000000000000000b0b");
  // Each checkpoint appends its own event, so a group of four plus one is five events.
  for (std::size_t group = 0; group < events / 5; ++group) {
    for (int i = 0; i < 4; ++i) {
      must(core::VaultSeam::record_event(vault, core::AuditEventType::Signed, details), "append");
    }
    must(core::VaultSeam::audit_checkpoint(vault), "checkpoint");
  }
  must(vault.lock(), "lock");
}

void make_signed(const char* path, const char* payload_path, const char* bundle_path, const char* public_path,
                 const char* algorithm_name) {
  const auto algorithm = contracts::parse_algorithm(algorithm_name);
  if (!algorithm.has_value()) {
    fail("unknown algorithm");
  }
  core::Vault vault = new_vault(path);
  contracts::UsagePolicy policy = contracts::UsagePolicy::default_for(contracts::KeyPurpose::FileSigning);
  policy.max_payload_bytes = tarnwell::crypto::sign::k_max_payload_bytes;
  const core::KeyView key = must(vault.generate_key(core::GenerateRequest{.label = "bench",
                                                                          .purpose = contracts::KeyPurpose::FileSigning,
                                                                          .algorithm = *algorithm,
                                                                          .usage_policy = policy}),
                                 "generate");
  const core::KeyRef ref = core::KeyRef::id(key.id);
  const core::Payload payload =
      must(tarnwell::cli::read_payload_file(payload_path, contracts::SigningContext::File), "read the payload");
  const core::SignatureBundle bundle = must(vault.sign(ref, contracts::SigningContext::File, payload), "sign");
  std::ofstream(bundle_path, std::ios::binary) << tarnwell::cli::bundle_json(bundle);
  std::ofstream(public_path, std::ios::binary)
      << must(vault.export_public(ref, core::PublicKeyFormat::Pem), "export the public key");
  must(vault.lock(), "lock");
  std::printf("%s\n", key.id.c_str());
}

void derive() {
  const std::string_view text = k_passphrase;
  const auto salt = tarnwell::crypto::keys::random_bytes(16);
  const auto key = must(kdf::derive_key({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, salt,
                                        kdf::KdfParams::recommended()),
                        "derive");
  std::printf("%02x\n", key.bytes()[0]);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("BOTAN_MLOCK_POOL_SIZE", "0", 1);
  const std::string_view command = argc > 1 ? argv[1] : "";
  must(core::initialise(), "initialise");
  if (command == "keys" && argc == 4) {
    make_keys(argv[2], count_of(argv[3]));
  } else if (command == "history" && argc == 4) {
    make_history(argv[2], count_of(argv[3]));
  } else if (command == "signed" && argc == 7) {
    make_signed(argv[2], argv[3], argv[4], argv[5], argv[6]);
  } else if (command == "derive" && argc == 2) {
    derive();
  } else {
    fail("usage: keys <vault> <count> | history <vault> <events> | "
         "signed <vault> <payload> <bundle> <public key> <algorithm> | derive");
  }
  return 0;
}
