// Several processes signing and generating keys on one vault at the same moment: SQLite's
// locking with its busy timeout must keep them apart, so that each one succeeds, the audit
// chain stays whole, and every successful signature left exactly one "signed" event.
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

TEST(Concurrency, SignersAndGeneratorsOnOneVault) {
  const TestVault shared("shared.vault");
  const std::string& vault = shared.path();
  const std::string key_id = shared.generate({.purpose = "file_signing", .label = "shared"}).id;
  ASSERT_FALSE(key_id.empty());
  const std::string payload = shared.file("payload.txt");
  write_file(payload, "signed by many at once\n");

  // All start together and spend the same time deriving the passphrase key, so their
  // writes meet; two cores leave a handful of processes in flight per round.
  constexpr int k_rounds = 3;
  constexpr int k_signers = 4;
  constexpr int k_generators = 2;
  int signed_ok = 0;
  int generated_ok = 0;
  int invocations = 0;
  std::map<std::string, int> failures;  // first line of the report -> count
  for (int round = 0; round < k_rounds; ++round) {
    std::vector<std::pair<bool, Child>> children;  // (is a signer, process)
    for (int i = 0; i < k_signers + k_generators; ++i) {
      std::string name = shared.file("r");
      name.append(std::to_string(round)).append("p").append(std::to_string(i));
      const bool signer = i < k_signers;
      std::vector<std::string> args = {"--vault", vault, "--passphrase-stdin"};
      if (signer) {
        args.insert(args.end(), {"sign", "--key", key_id, "--context", "file", "--in", payload, "--out", name + ".sig"});
      } else {
        args.insert(args.end(), {"keys", "generate", "--label", name, "--purpose", "message_signing"});
      }
      children.emplace_back(signer, Child(args, name, SpawnOptions{.stdin_text = k_passphrase_line}));
    }
    for (auto& [signer, child] : children) {
      const Result r = child.wait();
      ++invocations;
      if (r.status == 0) {
        (signer ? signed_ok : generated_ok) += 1;
        continue;
      }
      // A failure must still be a clean report: status 1 and the two-line form.
      EXPECT_EQ(r.status, 1) << "ended by signal " << child.signal() << "\n" << r.err;
      EXPECT_TRUE(r.err.starts_with("error [") && r.err.find("\n  \u2192 ") != std::string::npos) << r.err;
      ++failures[first_line(r.err)];
    }
  }
  int failed = 0;
  for (const auto& [report, count] : failures) {
    failed += count;
    std::cout << "  " << count << " x " << report << "\n";
  }
  std::cout << "concurrency: " << invocations << " invocations, " << failed << " failed\n";
  // Writers wait for each other within the busy timeout instead of failing at once.
  EXPECT_EQ(failed, 0);

  const Result verified = tarnwell(vault, {"audit", "verify"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_TRUE(verified.out.starts_with("audit chain OK: ")) << verified.out;
  EXPECT_EQ(query_int(vault, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'signed'"), signed_ok);
  EXPECT_EQ(query_int(vault, "SELECT COUNT(*) FROM key_records WHERE purpose = 'message_signing'"), generated_ok);
  EXPECT_EQ(query_int(vault, "SELECT COUNT(*) FROM audit_events WHERE event_type = 'key_generated'"),
            2 + generated_ok);  // the identity key and the shared key come first
}

}  // namespace
}  // namespace tarnwell::e2e
