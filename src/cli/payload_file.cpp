#include "payload_file.hpp"

#include "tarnwell/contracts/try.hpp"
#include "vault_access.hpp"

namespace tarnwell::cli {

std::expected<core::Payload, contracts::TarnwellError> read_payload_file(const Path& path,
                                                                        contracts::SigningContext context) {
  core::Payload payload(context, 0);
  TW_TRY(read_bounded_file_into(path, k_payload_file_limit, [&payload](std::size_t size) {
    payload.resize(size);
    return payload.writable();
  }));
  return payload;
}

}  // namespace tarnwell::cli
