/*
 * Stages the text as an owner-only, flushed temporary, then renames it; after a failed rename, the
 * StagedFile destructor unlinks the temporary.
 */
#include "private_file.hpp"

#include "staged_file.hpp"
#include "tarnwell/contracts/try.hpp"

namespace tarnwell::cli {

std::expected<void, contracts::TarnwellError> write_private_file(const Path& path, std::string_view text) {
  TW_TRY_ASSIGN(StagedFile staged,
                StagedFile::write(path, text, StagedFile::Access::OwnerOnly, StagedFile::Durability::Flushed));
  return staged.put_in_place();
}

}  // namespace tarnwell::cli
