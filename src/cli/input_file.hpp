// An input file read from start to end in pieces, for work that needs each byte once
// (verifying a signature, hashing a file a checksum list names): a file of any size costs
// a fixed buffer, never its own size in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "args.hpp"
#include "file_descriptor.hpp"
#include "tarnwell/contracts/error.hpp"

namespace tarnwell::cli {

// No limit on the length of a streamed file.
inline constexpr std::uint64_t k_no_limit = UINT64_MAX;

class InputFile final {
 public:
  // What a piece goes to; its error stops the reading.
  using Sink = std::function<std::expected<void, contracts::TarnwellError>(std::span<const std::uint8_t> piece)>;

  // Opens `path`. Errors: StorageFailure "file I/O: …" when it cannot be opened or looked
  // at; PayloadTooLarge (too_large) when it already holds more than `limit` bytes.
  [[nodiscard]] static std::expected<InputFile, contracts::TarnwellError> open(const Path& path, std::uint64_t limit);

  // True for a regular file (not a directory, pipe or device).
  [[nodiscard]] bool is_regular() const { return m_regular; }
  // The length when it was opened, for a reader that sizes its memory first.
  [[nodiscard]] std::uint64_t announced() const { return m_announced; }
  // The open descriptor, for a reader of its own; it stays this object's to close.
  [[nodiscard]] int descriptor() const { return m_fd.get(); }

  // Reads to the end, handing every piece to `sink`; returns the length read. A file that
  // grows while it is read is followed while it stays within the limit. Errors: those of
  // `sink`; PayloadTooLarge once more than the limit was read; StorageFailure "file I/O: …".
  [[nodiscard]] std::expected<std::uint64_t, contracts::TarnwellError> stream(const Sink& sink);

 private:
  InputFile(Path path, FileDescriptor fd, std::uint64_t limit, std::uint64_t announced, bool regular)
      : m_path(std::move(path)), m_fd(std::move(fd)), m_limit(limit), m_announced(announced), m_regular(regular) {}

  Path m_path;
  FileDescriptor m_fd;
  std::uint64_t m_limit;
  std::uint64_t m_announced;  // the length when opened
  bool m_regular;
};

}  // namespace tarnwell::cli
