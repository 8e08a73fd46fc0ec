// A file written in full under a temporary name beside its target and only then renamed
// over it, so that the target is either what it was or the whole new text: for an exported
// private key, and for signature bundles, which must not appear before the signing they
// hold is on record.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

class StagedFile final {
 public:
  enum class Access : std::uint8_t {
    OwnerOnly,  // 0600 whatever the umask allows
    Ordinary,   // 0666 less the umask, as any new file of the user's
  };
  enum class Durability : std::uint8_t {
    Flushed,  // on disk before the rename, and the rename flushed too
    Cached,   // left to the page cache, as an ordinary write is
  };

  // Writes `text` to a new temporary file in the directory of `target`. Errors:
  // StorageFailure "file I/O: …", with nothing left behind.
  [[nodiscard]] static std::expected<StagedFile, contracts::TarnwellError> write(const Path& target,
                                                                                std::string_view text,
                                                                                Access access,
                                                                                Durability durability);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless it was put in place.
  ~StagedFile();

  // Renames the temporary file over the target (a symbolic link there is replaced, never
  // followed). Errors: StorageFailure "file I/O: …", the temporary file removed.
  [[nodiscard]] std::expected<void, contracts::TarnwellError> put_in_place();

  [[nodiscard]] const Path& target() const { return m_target; }

 private:
  StagedFile(Path target, std::string temporary, Durability durability)
      : m_target(std::move(target)), m_temporary(std::move(temporary)), m_durability(durability) {}

  Path m_target;
  std::string m_temporary;  // empty once renamed or removed
  Durability m_durability;
};

}  // namespace tarnwell::cli
