// The payload file of sign and verify, read once into the buffer that the core signs or
// verifies in place.
#pragma once

#include <cstdint>
#include <expected>
#include <future>

#include "args.hpp"
#include "tarnwell/contracts/error.hpp"
#include "tarnwell/contracts/purpose.hpp"
#include "tarnwell/core/types.hpp"

namespace tarnwell::cli {

// The largest payload file that sign and verify read.
inline constexpr std::uint64_t k_payload_file_limit = 268'435'456;

// The file's contents framed for `context`. The errors of read_bounded_file with the
// payload limit: PayloadTooLarge naming the path, StorageFailure "file I/O: …".
[[nodiscard]] std::expected<core::Payload, contracts::TarnwellError> read_payload_file(
    const Path& path, contracts::SigningContext context);

// A payload file read on a thread of its own while the caller goes on: signing asks for
// the passphrase and derives the vault key meanwhile, a tenth of a second of one core,
// and the read of a large file costs nothing on top of it. The file is opened and measured
// when the reading starts, so a missing, unreadable or oversized file is refused then, as
// read_payload_file refuses it, and anything but a regular file is read then too; only a
// regular file that fails or outgrows the limit in the middle of the read waits for
// payload() to say so.
class PayloadReading final {
 public:
  [[nodiscard]] static std::expected<PayloadReading, contracts::TarnwellError> start(const Path& path,
                                                                                    contracts::SigningContext context);

  // The payload, once read; called once.
  [[nodiscard]] std::expected<core::Payload, contracts::TarnwellError> payload() { return m_read.get(); }

 private:
  explicit PayloadReading(std::future<std::expected<core::Payload, contracts::TarnwellError>> read)
      : m_read(std::move(read)) {}

  std::future<std::expected<core::Payload, contracts::TarnwellError>> m_read;
};

}  // namespace tarnwell::cli
