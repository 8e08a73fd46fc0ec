// Vault files for end-to-end tests: created through the real `init`, and edited behind
// the program's back through SQLite itself. Each init and unlock costs a full Argon2id
// derivation, so suites share their vaults where they can.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "run.hpp"

namespace tarnwell::e2e {

inline const std::string k_passphrase = "velvet crayon harbour ostrich 1987";

// A passphrase line for --passphrase-stdin.
inline RunOptions with_stdin(std::string text) { return RunOptions{.stdin_text = std::move(text)}; }

inline Result tarnwell(const std::string& vault, std::vector<std::string> args, const std::string& stdin_text = "") {
  args.insert(args.begin(), {"--vault", vault, "--passphrase-stdin"});
  return run(args, with_stdin(stdin_text));
}

// Creates a vault at `path` with k_passphrase and returns the init result.
inline Result init_vault(const std::string& path) {
  Result r = tarnwell(path, {"init"}, k_passphrase + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// Runs SQL on the file as someone editing it by hand would (foreign keys off).
inline void edit_vault(const std::string& path, const std::string& statement) {
  ::sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = ::sqlite3_exec(db, ("PRAGMA foreign_keys=OFF; " + statement).c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << statement << ": " << (message != nullptr ? message : "");
  ::sqlite3_free(message);
  ::sqlite3_close(db);
}

// The first line of `text` that starts with `prefix`, without the prefix; empty if none.
inline std::string line_after(const std::string& text, const std::string& prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.starts_with(prefix)) {
      return line.substr(prefix.size());
    }
    if (end == std::string::npos) {
      break;
    }
    pos = end + 1;
  }
  return "";
}

}  // namespace tarnwell::e2e
