// Keys entering the vault: read by import_reader, then stored like a generated key.
#include <fmt/format.h>

#include <array>

#include "import_reader.hpp"
#include "key_creation.hpp"
#include "key_record.hpp"
#include "tarnwell/contracts/try.hpp"
#include "tarnwell/core/errors.hpp"
#include "tarnwell/core/vault.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "toolkit_names.hpp"
#include "unit_of_work.hpp"

namespace tarnwell::core {

using contracts::Algorithm;
using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::TarnwellError;
using crypto::material::KeyMaterial;
namespace rows = storage::rows;

namespace {

// The ceiling is inclusive: 65,536 bytes are still read, 65,537 are refused.
constexpr std::size_t k_max_import_bytes = 65'536;

TarnwellError invalid(std::string message) { return TarnwellError::make(ErrorCode::ImportInvalid, std::move(message)); }

}  // namespace

// The size, algorithm and self-test checks all come before the unit of work opens, so an import
// they refuse stores no key and appends no event. The caller gets a view built from the very row
// that was inserted.
std::expected<KeyView, TarnwellError> Vault::import_private(const ImportRequest& request) {
  TW_TRY(require_unlocked());
  // The size is checked before the reader parses anything, so oversized input ends here without
  // any parsing.
  if (request.bytes.size() > k_max_import_bytes) {
    return std::unexpected(TarnwellError::of(ErrorCode::ImportTooLarge));
  }
  TW_TRY_ASSIGN(const KeyMaterial material, read_import(request.bytes, request.package_passphrase, request.purpose));
  // The algorithm is taken from the parsed material, and the purpose the caller asked for must
  // permit it.
  const Algorithm algorithm = from_toolkit(material.algorithm());
  if (!contracts::accepts_algorithm(request.purpose, algorithm)) {
    return std::unexpected(TarnwellError::make(ErrorCode::AlgorithmPurposeMismatch,
                                               fmt::format("imported key is {} which purpose {} does not permit",
                                                           contracts::to_wire(algorithm),
                                                           contracts::to_wire(request.purpose))));
  }
  // A key that cannot sign gives no value here, and the && then skips the self-test.
  if (const auto signing = material.as_signing(); signing.has_value() && !signing->get().self_test().has_value()) {
    return std::unexpected(invalid("imported key failed sign/verify self-test"));
  }
  // The usage policy follows from the purpose alone; the request chooses only the export policy.
  const contracts::UsagePolicy usage_policy = contracts::UsagePolicy::default_for(request.purpose);

  TW_TRY_ASSIGN(UnitOfWork work, begin_work());
  // An imported key starts without a description, an expiry or a predecessor, and its creation
  // time is the moment of import.
  TW_TRY_ASSIGN(rows::KeyRecordRow row, insert_new_key(work, NewKey{.label = request.label,
                                                                    .description = std::nullopt,
                                                                    .material = material,
                                                                    .purpose = request.purpose,
                                                                    .export_policy = request.export_policy,
                                                                    .usage_policy = usage_policy,
                                                                    .expires_at = std::nullopt,
                                                                    .origin = contracts::KeyOrigin::Imported,
                                                                    .supersedes_key_id = std::nullopt,
                                                                    .created_at = crypto::hash::now_unix()}));
  // The event reads the row, so it has to come before the row is moved into the parser, and before
  // finish so that it belongs to the same unit as the insert.
  TW_TRY(work.append(AuditEventType::KeyImported, EventDetails()
                                                      .add("key_id", row.id)
                                                      .add("purpose", row.purpose)
                                                      .add("algorithm", row.algorithm)
                                                      .add("fingerprint", row.fingerprint)));
  TW_TRY(finish(std::move(work)));
  TW_TRY_ASSIGN(KeyRecord record, KeyRecord::parse(std::move(row)));
  return key_view(std::move(record));
}

}  // namespace tarnwell::core
