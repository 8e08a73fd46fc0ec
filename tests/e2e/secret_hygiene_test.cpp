// Secrets stay where they belong: every command run with a known passphrase over known
// imported private keys, then every stream and file searched for them; and core dumps are
// off before anything is read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

std::string fixed_bytes(std::uint8_t first, std::uint8_t step) {
  std::string out(32, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(first + step * i);
  }
  return out;
}

// The forms in which a secret could leak: as it is, in hex of either case, in base64 at
// each of the three alignments it could have inside a longer encoding, and the base64 of
// the whole key file's DER.
std::vector<std::pair<std::string, std::string>> leak_forms(const std::string& name, const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> forms = {
      {name + " raw", secret},
      {name + " hex", hex(secret)},
      {name + " HEX", hex(secret, "0123456789ABCDEF")},
  };
  for (std::size_t shift = 0; shift < 3; ++shift) {
    // Characters 4 to 35 encode bytes 3 to 26 of the shifted input: the secret's alone.
    forms.emplace_back(name + " base64+" + std::to_string(shift),
                       base64(std::string(shift, '\0') + secret).substr(4, 32));
  }
  return forms;
}

struct Transcript {
  std::string label;
  std::string text;
};

TEST(SecretHygiene, NoPassphraseOrPrivateKeyReachesAnyOutputOrFile) {
  const TempDir dir;
  const std::string vault = dir.path("hygiene.vault");
  const std::string other = dir.path("other.vault");
  const std::string ed25519_seed = fixed_bytes(0x3c, 7);
  const std::string p256_scalar = fixed_bytes(0x1d, 11);
  const std::string ed25519_der =
      std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) + ed25519_seed;
  const std::string p256_der = std::string("\x30\x41\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08"
                                           "\x2a\x86\x48\xce\x3d\x03\x01\x07\x04\x27\x30\x25\x02\x01\x01\x04\x20",
                                           35) +
                               p256_scalar;
  write_file(dir.path("ed25519.pem"), pem("PRIVATE KEY", ed25519_der));
  write_file(dir.path("p256.der"), p256_der);
  write_file(dir.path("payload.txt"), "a payload worth signing\n");

  std::vector<Transcript> transcripts;
  const std::string& vault_line = k_passphrase_line;
  const std::string& both_lines = k_both_passphrases;
  auto run_on = [&](const std::string& on, std::vector<std::string> args, const std::string& input, int status) {
    const Result r = tarnwell(on, args, input);
    std::string label;
    for (const std::string& a : args) {
      label += a + " ";
    }
    EXPECT_EQ(r.status, status) << label << "\n" << r.out << r.err;
    transcripts.push_back({label + "(stdout)", r.out});
    transcripts.push_back({label + "(stderr)", r.err});
    return r;
  };

  run_on(vault, {"init"}, vault_line, 0);
  run_on(other, {"init"}, vault_line, 0);
  // Readers held open keep each vault's write-ahead log to the end, to be searched too.
  const OpenReader hold_vault(vault);
  const OpenReader hold_other(other);
  const std::string ed25519 = line_after(
      run_on(vault,
             {"keys", "import", "--file", dir.path("ed25519.pem"), "--label", "known ed25519", "--purpose",
              "message_signing", "--export-policy", "encrypted_only"},
             vault_line, 0)
          .out,
      "imported: ");
  const std::string key = ed25519.substr(0, ed25519.find(' '));
  const std::string p256 = line_after(
      run_on(vault,
             {"keys", "import", "--file", dir.path("p256.der"), "--label", "known p256", "--purpose", "file_signing"},
             vault_line, 0)
          .out,
      "imported: ");
  const std::string p256_key = p256.substr(0, p256.find(' '));
  ASSERT_TRUE(key.starts_with("key_")) << ed25519;
  ASSERT_TRUE(p256_key.starts_with("key_")) << p256;

  const std::string payload = dir.path("payload.txt");
  const std::string bundle = dir.path("payload.wellmark");
  const std::string p256_bundle = dir.path("payload-p256.wellmark");
  const std::string public_pem = dir.path("public.pem");
  const std::string package = dir.path("package.json");
  run_on(vault, {"status"}, "", 0);
  run_on(vault, {"unlock"}, vault_line, 0);
  run_on(vault, {"keys", "list"}, vault_line, 0);
  run_on(vault, {"keys", "list", "--json"}, vault_line, 0);
  run_on(vault, {"keys", "generate", "--label", "fresh", "--purpose", "key_agreement"}, vault_line, 0);
  run_on(vault, {"keys", "export-public", "--key", key}, "", 0);
  run_on(vault, {"keys", "export-public", "--key", key, "--pem", "--out", public_pem}, "", 0);
  run_on(vault, {"sign", "--key", key, "--context", "message", "--in", payload, "--out", bundle}, vault_line, 0);
  run_on(vault, {"sign", "--key", p256_key, "--context", "file", "--in", payload, "--out", p256_bundle}, vault_line, 0);
  run_on(vault, {"verify", "--context", "message", "--in", payload, "--sig", bundle}, "", 0);
  run_on(vault, {"verify", "--context", "message", "--in", payload, "--sig", bundle, "--pub-file", public_pem}, "", 0);
  run_on(vault, {"keys", "export-private", "--key", key, "--out", package}, both_lines, 0);
  run_on(other, {"keys", "import", "--file", package, "--label", "moved", "--purpose", "message_signing", "--package"},
         both_lines, 0);
  // Refusals that hold the key or the passphrase in hand when they fail.
  run_on(vault,
         {"keys", "import", "--file", dir.path("ed25519.pem"), "--label", "again", "--purpose", "message_signing"},
         vault_line, 1);
  run_on(other, {"keys", "import", "--file", package, "--label", "x", "--purpose", "message_signing", "--package"},
         vault_line + k_passphrase_line, 1);
  run_on(vault, {"keys", "export-private", "--key", p256_key, "--out", dir.path("refused.json")}, both_lines, 1);
  run_on(vault, {"unlock"}, k_export_passphrase + "\n", 1);
  run_on(vault, {"keys", "rotate", "--key", key}, vault_line, 0);
  run_on(vault, {"keys", "revoke", "--key", key, "--reason", "superseded"}, vault_line, 0);
  run_on(vault, {"keys", "destroy", "--key", key, "--yes-destroy-forever"}, vault_line, 0);
  run_on(vault, {"audit", "list", "--tail", "100"}, "", 0);
  run_on(vault, {"audit", "list", "--json", "--tail", "100"}, "", 0);
  run_on(vault, {"audit", "verify"}, "", 0);
  run_on(vault, {"health"}, "", 0);
  run_on(vault, {"lock"}, "", 0);

  for (const std::string& file :
       {vault, vault + "-wal", other, other + "-wal", bundle, p256_bundle, public_pem, package}) {
    transcripts.push_back({file, read_file(file)});
    EXPECT_FALSE(transcripts.back().text.empty()) << file << " is missing: the search would prove nothing";
  }

  std::vector<std::pair<std::string, std::string>> needles = {
      {"vault passphrase", k_passphrase},
      {"export passphrase", k_export_passphrase},
      {"ed25519 key file body", base64(ed25519_der)},
      {"p256 key file body", base64(p256_der)},
  };
  for (auto& form : leak_forms("ed25519 seed", ed25519_seed)) {
    needles.push_back(std::move(form));
  }
  for (auto& form : leak_forms("p256 scalar", p256_scalar)) {
    needles.push_back(std::move(form));
  }
  // The search can see a secret where there is one: the key files hold theirs.
  const std::string pem_file = read_file(dir.path("ed25519.pem"));
  EXPECT_NE(pem_file.find(leak_forms("", ed25519_seed)[4].second), std::string::npos);
  EXPECT_NE(read_file(dir.path("p256.der")).find(p256_scalar), std::string::npos);
  for (const Transcript& t : transcripts) {
    for (const auto& [name, needle] : needles) {
      EXPECT_EQ(t.text.find(needle), std::string::npos) << name << " found in " << t.label;
    }
  }
}

// The soft and hard core file size limits of a running process, as /proc shows them.
std::string core_limits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Max core file size")) {
      std::istringstream fields(line.substr(18));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  }
  return "";
}

TEST(SecretHygiene, CoreDumpsAreOffBeforeAnythingIsRead) {
  rlimit allowed{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &allowed), 0);
  if (::geteuid() != 0 && allowed.rlim_max == 0) {
    GTEST_SKIP() << "core files are already forbidden here, so lowering the limit cannot be seen";
  }
  // Start with core files allowed, so only the program itself can forbid them.
  const rlim_t open_limit = ::geteuid() == 0 ? RLIM_INFINITY : allowed.rlim_max;
  // init waits for its passphrase line on standard input, held open here, before it touches the path.
  Process child(Launch{.program = TARNWELL_BIN,
                       .args = {"--vault", "/nonexistent-dir/never.vault", "--passphrase-stdin", "init"},
                       .env = {},
                       .cwd = {},
                       .in = Stream::pipe(),
                       .out = Stream::file("/dev/null"),
                       .err = Stream::file("/dev/null"),
                       .limits = {{RLIMIT_CORE, open_limit}},
                       .user = {}});
  std::string limits;
  for (int attempt = 0; attempt < 500 && limits != "0 0"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    limits = core_limits(child.pid());
  }
  child.in().close();
  const Exit exit = child.wait();
  EXPECT_EQ(limits, "0 0");
  EXPECT_EQ(exit.status, 1);
}

}  // namespace
}  // namespace tarnwell::e2e
