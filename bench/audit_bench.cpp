// Verification of a long audit history by a locked vault: the whole hash chain plus one
// signature per checkpoint. Two histories ten times apart in size should take times ten
// times apart; the per-event counter makes any growth faster than linear visible.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "key_creation.hpp"
#include "tarnwell/core/seals.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/random.hpp"
#include "unit_of_work.hpp"

namespace {

namespace core = tarnwell::core;
namespace rows = tarnwell::storage::rows;
using tarnwell::contracts::Domain;
using tarnwell::storage::Store;

// Each checkpoint's own event completes a group of this many events.
constexpr std::int64_t k_events_per_checkpoint = 5;

template <typename T, typename E>
T must(std::expected<T, E> result, const char* what) {
  if (!result.has_value()) {
    std::fprintf(stderr, "audit bench: %s failed\n", what);
    std::abort();
  }
  return std::move(*result);
}

template <typename E>
void must(std::expected<void, E> result, const char* what) {
  if (!result.has_value()) {
    std::fprintf(stderr, "audit bench: %s failed\n", what);
    std::abort();
  }
}

// Removes the histories when the process exits.
struct ScratchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tarnwell-audit-bench-" + std::to_string(::getpid()));
  ScratchDir() { std::filesystem::create_directories(path); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

core::UnlockedKeys random_keys() {
  core::UnlockedKeys keys(tarnwell::crypto::keys::random_key32());
  for (const Domain d : tarnwell::contracts::all_domains()) {
    keys.set_domain(d, tarnwell::crypto::keys::random_key32());
  }
  return keys;
}

// A vault of exactly `events` events, one checkpoint after every fifth, written in one
// unit of work through the same functions the program uses, so every hash and signature
// is one verification accepts.
void write_history(const std::filesystem::path& file, std::int64_t events) {
  Store store = must(Store::open(file), "open");
  const core::UnlockedKeys keys = random_keys();
  const auto audit_key = must(keys.domain(Domain::AuditDetails), "audit key");
  rows::VaultRow vault;
  vault.id = "vlt_00000000000000000000000000000b0b";
  core::UnitOfWork work = must(core::UnitOfWork::open(store, vault.id, &keys), "begin");
  const auto conn = work.connection();

  vault.format_version = 1;
  vault.created_at = 1'700'000'000;
  must(rows::insert_vault(conn, vault), "insert vault");

  const auto identity =
      must(tarnwell::crypto::material::KeyMaterial::generate(tarnwell::crypto::KeyAlgorithm::Ed25519), "generate");
  const auto usage = tarnwell::contracts::UsagePolicy::default_for(tarnwell::contracts::KeyPurpose::IdentitySigning);
  const rows::KeyRecordRow record =
      must(core::insert_new_key(work, core::NewKey{.label = "Vault identity",
                                                    .description = std::nullopt,
                                                    .material = identity,
                                                    .purpose = tarnwell::contracts::KeyPurpose::IdentitySigning,
                                                    .export_policy = tarnwell::contracts::ExportPolicy::NonExportable,
                                                    .usage_policy = usage,
                                                    .expires_at = std::nullopt,
                                                    .origin = tarnwell::contracts::KeyOrigin::GeneratedLocally,
                                                    .supersedes_key_id = std::nullopt,
                                                    .created_at = vault.created_at}),
           "insert identity");
  vault.identity_key_id = record.id;
  must(rows::set_vault_identity_key(conn, vault.id, record.id, core::compute_vault_mac(audit_key.get(), vault)),
       "set identity");
  const auto signer = must(identity.as_signing(), "signer");

  const core::EventDetails details = core::EventDetails().add("context", "file").add("key_id", record.id);
  for (std::int64_t group = 0; group < events / k_events_per_checkpoint; ++group) {
    for (std::int64_t i = 1; i < k_events_per_checkpoint; ++i) {
      must(work.append(core::AuditEventType::Signed, details), "append");
    }
    must(work.checkpoint(signer.get(), record.id), "checkpoint");
  }
  must(std::move(work).commit(), "commit");
}

const std::filesystem::path& history(std::int64_t events) {
  static const ScratchDir dir;
  static std::map<std::int64_t, std::filesystem::path> built;
  const auto found = built.find(events);
  if (found != built.end()) {
    return found->second;
  }
  const auto file = dir.path / ("history-" + std::to_string(events) + ".db");
  write_history(file, events);
  return built.emplace(events, file).first->second;
}

void BM_VerifyAuditLocked(benchmark::State& state) {
  if (::sodium_init() < 0) {
    std::abort();
  }
  const std::int64_t events = state.range(0);
  core::Vault vault = must(core::Vault::open(must(Store::open(history(events)), "open")), "vault");
  for (auto _ : state) {
    auto report = vault.verify_audit();
    if (!report.has_value()) {
      state.SkipWithError(report.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["checkpoints"] = static_cast<double>(events / k_events_per_checkpoint);
  state.counters["per_event"] = benchmark::Counter(static_cast<double>(events),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Each call records one "audit_verified" event, so later iterations see a few more events
// than the history was built with: a few hundred at most, against ten thousand or more.
BENCHMARK(BM_VerifyAuditLocked)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
