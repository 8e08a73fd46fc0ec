// A fresh empty directory for one test or suite, removed with everything in it.
#pragma once

#include <string>

namespace tarnwell::e2e {

class TempDir final {
 public:
  // Throws std::runtime_error when no directory can be made.
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // The directory itself, or `name` inside it.
  [[nodiscard]] std::string path(const std::string& name = "") const;

 private:
  std::string m_path;
};

}  // namespace tarnwell::e2e
