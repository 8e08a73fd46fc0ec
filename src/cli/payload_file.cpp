#include "payload_file.hpp"

#include <memory>
#include <utility>

#include "input_file.hpp"
#include "tarnwell/contracts/background.hpp"
#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {
namespace {

using contracts::TarnwellError;

std::expected<core::Payload, TarnwellError> read_opened_payload(const InputFile& file, const Path& path,
                                                                contracts::SigningContext context) {
  core::Payload payload(context, 0);
  TW_TRY(read_opened_file_into(file, path, k_payload_file_limit, [&payload](std::size_t size) {
    payload.resize(size);
    return payload.writable();
  }));
  return payload;
}

}  // namespace

std::expected<core::Payload, TarnwellError> read_payload_file(const Path& path, contracts::SigningContext context) {
  TW_TRY_ASSIGN(const InputFile file, InputFile::open(path, k_payload_file_limit));
  return read_opened_payload(file, path, context);
}

std::expected<PayloadReading, TarnwellError> PayloadReading::start(const Path& path,
                                                                   contracts::SigningContext context) {
  TW_TRY_ASSIGN(InputFile opened, InputFile::open(path, k_payload_file_limit));
  if (!opened.is_regular()) {
    // A directory, a device or a pipe may fail or run past the limit only once it is read:
    // read it now, so that its error still comes before the passphrase.
    TW_TRY_ASSIGN(core::Payload payload, read_opened_payload(opened, path, context));
    std::promise<std::expected<core::Payload, TarnwellError>> done;
    done.set_value(std::move(payload));
    return PayloadReading(done.get_future());
  }
  auto file = std::make_shared<const InputFile>(std::move(opened));
  return PayloadReading(
      contracts::run_in_background([file, path, context] { return read_opened_payload(*file, path, context); }));
}

}  // namespace tarnwell::cli
