/*
 * Pins down the error list's outward behaviour: which name belongs to which stored position, which
 * codes can be retried, how grave they are, and what a TarnwellError reports. The table tests walk
 * all positions from 0 to k_error_code_count - 1 and compare the names they collect, so a failure
 * shows the differing codes by name. The TarnwellError tests then check that an error adds only
 * its message, while hint, severity and retryability follow from its code.
 */
#include "tarnwell/contracts/error.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace tarnwell::contracts {
namespace {

// Does no range check, so callers keep `i` below k_error_code_count; the enum is one byte wide,
// and 256 would wrap to 0.
ErrorCode at(std::size_t i) { return static_cast<ErrorCode>(i); }

// Samples spread over the list catch a shift: a member inserted after KeyNotFound would move
// SignatureInvalid from 28 to 29.
TEST(ErrorCode, NamesFollowStoredPositions) {
  EXPECT_EQ(code_name(at(0)), "VaultUninitialised");
  EXPECT_EQ(code_name(at(6)), "KeyNotFound");
  EXPECT_EQ(code_name(at(28)), "SignatureInvalid");
  EXPECT_EQ(code_name(at(35)), "AuditChainBroken");
  EXPECT_EQ(code_name(at(39)), "Internal");
  static_assert(sizeof(ErrorCode) == 1);
}

TEST(ErrorCode, ExactlyThreeCodesAreRetryable) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < k_error_code_count; ++i) {
    if (retryable(at(i))) {
      names.push_back(code_name(at(i)));
    }
  }
  // The scan runs in stored order, so the expected names stand at positions 24, 33 and 37.
  EXPECT_EQ(names, (std::vector<std::string_view>{"HardwareUnavailable", "RotationIncomplete", "StorageFailure"}));
}

TEST(ErrorCode, SeverityTable) {
  std::vector<std::string_view> critical;
  for (std::size_t i = 0; i < k_error_code_count; ++i) {
    if (severity(at(i)) == Severity::Critical) {
      critical.push_back(code_name(at(i)));
    }
  }
  EXPECT_EQ(critical, (std::vector<std::string_view>{"InvalidStateTransition", "BackupIntegrityFailed", "RecoveryFailed",
                                                     "RotationIncomplete", "AuditChainBroken", "StorageFailure",
                                                     "CryptoFailure", "Internal"}));
  // Only the critical codes are listed in full; the two lower grades are sampled with one code
  // each.
  EXPECT_EQ(severity(ErrorCode::VaultLocked), Severity::Info);
  EXPECT_EQ(severity(ErrorCode::ImportTooLarge), Severity::Warning);
}

TEST(TarnwellError, CodeOnlyUsesTheHintAsMessage) {
  const TarnwellError e = TarnwellError::of(ErrorCode::KeyNotFound);
  EXPECT_EQ(e.message(), "Check the key id / fingerprint.");
  EXPECT_EQ(e.hint(), "Check the key id / fingerprint.");
  EXPECT_EQ(e.severity(), Severity::Info);
  EXPECT_FALSE(e.retryable());
}

TEST(TarnwellError, MessageKeepsTheCodesHintSeverityAndRetry) {
  const TarnwellError e = TarnwellError::make(ErrorCode::StorageFailure, "storage: database error: disk I/O error");
  EXPECT_EQ(e.code(), ErrorCode::StorageFailure);
  EXPECT_EQ(e.message(), "storage: database error: disk I/O error");
  EXPECT_EQ(e.hint(), "Check disk state and retry.");
  EXPECT_EQ(e.severity(), Severity::Critical);
  EXPECT_TRUE(e.retryable());
}

TEST(TarnwellError, EveryHintIsASentence) {
  for (std::size_t i = 0; i < k_error_code_count; ++i) {
    const std::string_view h = hint(at(i));
    // ASSERT rather than EXPECT, because back() on an empty view is undefined.
    ASSERT_FALSE(h.empty()) << code_name(at(i));
    EXPECT_EQ(h.back(), '.') << code_name(at(i));
  }
}

}  // namespace
}  // namespace tarnwell::contracts
