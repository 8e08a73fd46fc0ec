// Runs the built tarnwell executable as a child process and captures what it says.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell::e2e {

struct Result {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_text;
  // Environment changes: a value sets the variable, nullopt removes it. TARNWELL_VAULT is
  // removed unless set here, so the caller's environment never leaks into a test.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
};

[[nodiscard]] Result run(const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh empty directory for one test, removed by the destructor.
class TempDir final {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] std::string path(const std::string& name = "") const;

 private:
  std::string m_path;
};

}  // namespace tarnwell::e2e
