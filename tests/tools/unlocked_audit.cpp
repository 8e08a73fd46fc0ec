// Verifies a vault's audit history in its unlocked form, where the vault row's high-water
// marks are compared with what survives; the command line's `audit verify` checks only the
// locked form. Usage: tarnwell_unlocked_audit <vault>, the passphrase as one line on
// standard input. Exit 0 when the history verifies, 2 when it is broken, 1 on any other error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tarnwell/core/init.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/storage/store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarnwell_unlocked_audit <vault>\n");
    return 1;
  }
  ::setenv("BOTAN_MLOCK_POOL_SIZE", "0", 1);
  std::string passphrase;
  std::getline(std::cin, passphrase);
  auto fail = [](const tarnwell::contracts::TarnwellError& e) {
    std::printf("error: %s\n", e.message().c_str());
    return 1;
  };
  if (auto ready = tarnwell::core::initialise(); !ready.has_value()) {
    return fail(ready.error());
  }
  auto store = tarnwell::storage::Store::open(argv[1]);
  if (!store.has_value()) {
    std::printf("error: %s\n", store.error().display().c_str());
    return 1;
  }
  auto vault = tarnwell::core::Vault::open(std::move(*store));
  if (!vault.has_value()) {
    return fail(vault.error());
  }
  if (auto unlocked = vault->unlock(passphrase); !unlocked.has_value()) {
    return fail(unlocked.error());
  }
  const auto report = vault->verify_audit();
  if (!report.has_value()) {
    std::printf("AUDIT VERIFY FAIL: %s\n", report.error().message().c_str());
    return report.error().code() == tarnwell::contracts::ErrorCode::AuditChainBroken ? 2 : 1;
  }
  std::printf("audit chain OK, unlocked: %llu events, %llu/%llu checkpoints, high-water marks %s\n",
              static_cast<unsigned long long>(report->events),
              static_cast<unsigned long long>(report->checkpoints_verified),
              static_cast<unsigned long long>(report->checkpoints_total),
              report->high_water_checked ? "checked" : "NOT checked");
  if (auto locked = vault->lock(); !locked.has_value()) {
    return fail(locked.error());
  }
  return report->high_water_checked ? 0 : 2;
}
