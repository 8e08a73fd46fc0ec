// Changing commands killed with SIGKILL at random moments: afterwards the vault still
// unlocks, its history verifies (locked, and unlocked with the high-water marks), and no key
// exists without the event that created it. The number of kills comes from
// TARNWELL_SOAK_KILLS (scripts/soak-crash runs a long soak), the random seed from
// TARNWELL_SOAK_SEED; both are printed so a failure can be replayed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A key record whose creating event is missing.
const std::string k_orphan_keys = R"(
  SELECT COUNT(*) FROM key_records k WHERE NOT EXISTS (
    SELECT 1 FROM audit_events e WHERE
      (e.event_type IN ('key_generated', 'key_imported') AND json_extract(e.details, '$.key_id') = k.id)
      OR (e.event_type = 'key_rotated' AND json_extract(e.details, '$.new_key_id') = k.id)))";

// High-water marks above what the history holds (the cheap form of the unlocked check).
const std::string k_marks_beyond_history = R"(
  SELECT (SELECT max_audit_seq FROM vault) > (SELECT COALESCE(MAX(seq), 0) FROM audit_events)
      OR (SELECT max_checkpoint_seq FROM vault) > (SELECT COALESCE(MAX(upto_seq), 0) FROM audit_checkpoints))";

// Codes that a finished command may report here without anything being wrong: a target
// that another step changed meanwhile. Anything else (integrity, storage, crypto) is damage.
const std::set<std::string> k_clean_refusals = {"DuplicatePrivateKey", "KeyRetired", "KeyRevoked", "KeyDestroyed",
                                                "DestructionRefused"};

long env_number(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::string code_of(const std::string& report) {
  const auto open = report.find('[');
  const auto close = report.find(']');
  return report.starts_with("error [") && close != std::string::npos ? report.substr(open + 1, close - open - 1) : "";
}

struct Command {
  std::string name;
  std::vector<std::string> args;  // after --vault <path> --passphrase-stdin
  std::string stdin_text;
  std::string vault;  // the vault it works on (init: a path of its own)
};

class Soak {
 public:
  explicit Soak(unsigned long seed) : m_soak("soak.vault"), m_vault(m_soak.path()), m_rng(seed) {
    m_sign_key = m_soak.generate({.purpose = "file_signing", .label = "signer"}).id;
    m_export_key =
        m_soak.generate({.purpose = "file_signing", .label = "portable", .export_policy = "encrypted_only"}).id;
    const auto started = Clock::now();
    for (int i = 0; i < 2; ++i) {  // something for rotate, revoke and destroy to start on
      m_soak.generate({.purpose = "message_signing", .label = "churn"});
    }
    m_usual_seconds = std::chrono::duration<double>(Clock::now() - started).count() / 2;
    write_file(m_soak.file("payload"), "a payload signed while being killed\n");
  }

  // Runs random changing commands, killing most of them, until `kills` have been killed;
  // checks the vault after each one.
  void run(long kills) {
    while (m_kills < kills && !::testing::Test::HasFailure()) {
      step(pick());
    }
  }

  void final_checks() const { std::cout << "  " << verify_unlocked_history(m_vault).out; }

  void print_summary() const {
    std::cout << "crash soak: " << m_kills << " kills (" << m_kills_after_progress
              << " after some of the command's events were committed), " << m_completed << " commands completed, "
              << m_refused << " refused cleanly\n  kills per command:";
    for (const auto& [name, count] : m_kills_per_command) {
      std::cout << " " << name << " " << count;
    }
    std::cout << "\n";
  }

 private:
  std::string fresh(const std::string& stem) { return m_soak.file(stem + std::to_string(++m_serial)); }

  // A random key among those `sql` selects, never one of the keys the soak itself relies on.
  std::optional<std::string> any_key(const std::string& where) {
    std::vector<std::string> ids = query_texts(
        m_vault, "SELECT id FROM key_records WHERE purpose <> 'identity_signing' AND id NOT IN ('" + m_sign_key +
                     "', '" + m_export_key + "') AND " + where);
    if (ids.empty()) {
      return std::nullopt;
    }
    return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(m_rng)];
  }

  // An Ed25519 PKCS#8 key file of a fresh random seed, so every import adds a key.
  std::string new_key_file() {
    std::string der = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    for (int i = 0; i < 32; ++i) {
      der.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(m_rng)));
    }
    const std::string path = fresh("import") + ".der";
    write_file(path, der);
    return path;
  }

  Command pick() {
    const std::string& vault_line = k_passphrase_line;
    switch (std::uniform_int_distribution<int>(0, 7)(m_rng)) {
      case 0:
        return {"init", {"init"}, vault_line, fresh("init") + ".vault"};
      case 1:
        return {"generate", {"keys", "generate", "--label", "churn", "--purpose", "message_signing"}, vault_line, m_vault};
      case 2:
        return {"import",
                {"keys", "import", "--file", new_key_file(), "--label", "imported", "--purpose", "file_signing"},
                vault_line,
                m_vault};
      case 3:
        if (const auto key = any_key("status = 'active'")) {
          return {"rotate", {"keys", "rotate", "--key", *key}, vault_line, m_vault};
        }
        break;
      case 4:
        if (const auto key = any_key("status IN ('active', 'retired')")) {
          return {"revoke", {"keys", "revoke", "--key", *key, "--reason", "superseded"}, vault_line, m_vault};
        }
        break;
      case 5:
        if (const auto key = any_key("status IN ('revoked', 'retired') AND private_key_ct IS NOT NULL")) {
          return {"destroy", {"keys", "destroy", "--key", *key, "--yes-destroy-forever"}, vault_line, m_vault};
        }
        break;
      case 6:
        return {"sign",
                {"sign", "--key", m_sign_key, "--context", "file", "--in", m_soak.file("payload"), "--out",
                 fresh("bundle")},
                vault_line,
                m_vault};
      default:
        return {"export-private",
                {"keys", "export-private", "--key", m_export_key, "--out", fresh("package")},
                k_both_passphrases,
                m_vault};
    }
    // Nothing to act on yet: make something to act on later.
    return {"generate", {"keys", "generate", "--label", "churn", "--purpose", "message_signing"}, vault_line, m_vault};
  }

  void step(const Command& command) {
    std::vector<std::string> args = {"--vault", command.vault, "--passphrase-stdin"};
    args.insert(args.end(), command.args.begin(), command.args.end());
    const bool on_soak_vault = command.vault == m_vault;
    const std::int64_t events_before =
        on_soak_vault ? query_int(m_vault, "SELECT COUNT(*) FROM audit_events") : 0;

    // Every command spends most of its time on the one passphrase derivation; its writes come
    // at the end. The kill lands late in the usual run time, which is learnt as the soak goes
    // (the machine's load changes it): a kill that found nothing written moves the next one
    // later, a command that finished sets it.
    // Every other kill on the soak vault waits instead for the command's first write to the
    // log and lands a few milliseconds after it, among the transactions.
    double& usual = m_usual_seconds;
    const bool on_first_write = on_soak_vault && std::bernoulli_distribution(0.5)(m_rng);
    const double delay = usual * std::uniform_real_distribution<double>(0.8, 1.02)(m_rng);
    const std::string log = m_vault + "-wal";
    const auto log_before = log_stamp(log);
    const auto started = Clock::now();
    Child child(args, fresh("child"), SpawnOptions{.stdin_text = command.stdin_text});
    if (on_first_write) {
      const auto deadline = started + std::chrono::duration<double>(usual * 2);
      // Opening the vault makes an empty log; the first commit gives it content.
      auto written = [&] {
        const auto now = log_stamp(log);
        return now != log_before && now.first > 0;
      };
      while (!written() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(m_rng)));
    } else {
      std::this_thread::sleep_until(started + std::chrono::duration<double>(delay));
    }
    child.kill(SIGKILL);
    const Result r = child.wait();

    if (child.signal() == SIGKILL) {
      ++m_kills;
      ++m_kills_per_command[command.name];
      if (on_soak_vault && query_int(m_vault, "SELECT COUNT(*) FROM audit_events") > events_before) {
        ++m_kills_after_progress;
      } else if (!on_first_write) {
        usual *= 1.05;
      }
    } else {
      usual = std::chrono::duration<double>(Clock::now() - started).count();
      ++m_completed;
      if (r.status != 0) {
        EXPECT_EQ(r.status, 1) << command.name << ": " << r.err;
        EXPECT_TRUE(k_clean_refusals.contains(code_of(r.err))) << command.name << ": " << r.err;
        ++m_refused;
      }
    }
    check(command.vault, command.name);
  }

  // What must hold after every command, killed or not.
  static void check(const std::string& vault, const std::string& after) {
    SCOPED_TRACE("after " + after);
    if (!fs_present(vault)) {
      return;  // an init killed before it created its file
    }
    const Result status = tarnwell(vault, {"status"});
    if (status.status != 0) {
      // Only an init killed before its one transaction committed leaves a file without a vault.
      EXPECT_EQ(after, "init");
      EXPECT_EQ(code_of(status.err), "VaultUninitialised") << status.err;
      return;
    }
    const Result verified = tarnwell(vault, {"audit", "verify"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(query_int(vault, k_orphan_keys), 0);
    EXPECT_EQ(query_int(vault, k_marks_beyond_history), 0);
  }

  // Size and modification time of the write-ahead log; zeros while it does not exist.
  static std::pair<std::int64_t, std::int64_t> log_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return {0, 0};
    }
    return {st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }

  static bool fs_present(const std::string& path) {
    std::error_code unreadable;
    return std::filesystem::exists(path, unreadable);
  }

  TestVault m_soak;
  std::string m_vault;
  std::mt19937_64 m_rng;
  std::string m_sign_key;
  std::string m_export_key;
  int m_serial = 0;
  double m_usual_seconds = 1.0;
  long m_kills = 0;
  long m_kills_after_progress = 0;
  long m_completed = 0;
  long m_refused = 0;
  std::map<std::string, long> m_kills_per_command;
};

TEST(CrashConsistency, KilledCommandsLeaveAWholeVault) {
  const auto seed = static_cast<unsigned long>(env_number("TARNWELL_SOAK_SEED", std::random_device{}()));
  const long kills = env_number("TARNWELL_SOAK_KILLS", 20);
  std::cout << "crash soak: seed " << seed << ", " << kills << " kills\n";
  Soak soak(seed);
  soak.run(kills);
  soak.final_checks();
  soak.print_summary();
}

}  // namespace
}  // namespace tarnwell::e2e
