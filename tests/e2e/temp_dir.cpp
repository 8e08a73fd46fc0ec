/*
 * Creates a uniquely named directory under the system temporary path and deletes the whole tree
 * with its owner.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tarnwell::e2e {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwell-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::path(const std::string& name) const { return name.empty() ? m_path : m_path + "/" + name; }

}  // namespace tarnwell::e2e
