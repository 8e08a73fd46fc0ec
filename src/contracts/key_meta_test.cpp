/*
 * Checks how key status, revocation reason and export policy decide what a key may still do.
 * Tables and loops feed enum values to the contract functions and compare the answers, down to the
 * error code or message on refusal. The status and export tests also hold pairs of functions to
 * the same verdict, so a boolean helper cannot drift from the gate that returns the error.
 */
#include "tarnwell/contracts/key_meta.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarnwell::contracts {
namespace {

TEST(KeyStatus, GateTable) {
  using enum KeyStatus;
  struct Case {
    KeyStatus status;
    std::optional<ErrorCode> error;
  };
  const Case cases[] = {
      {Pending, ErrorCode::KeyNotYetActive}, {Active, std::nullopt},
      {Expiring, std::nullopt},              {Expired, ErrorCode::KeyExpired},
      {Rotating, ErrorCode::KeyNotYetActive}, {Retired, ErrorCode::KeyRetired},
      {Revoked, ErrorCode::KeyRevoked},      {Compromised, ErrorCode::KeyRevoked},
      {Destroyed, ErrorCode::KeyDestroyed},
  };
  // The row count must equal the declared status count, so a status counted there but left out
  // here stops the test.
  ASSERT_EQ(std::size(cases), k_key_status_count);
  for (const Case& c : cases) {
    const auto gate = check_status_gate(c.status);
    EXPECT_EQ(private_material_usable(c.status), !c.error.has_value()) << to_wire(c.status);
    // An assertion, since the next step reads gate.error(), which must not be touched when the
    // gate holds a value.
    ASSERT_EQ(gate.has_value(), !c.error.has_value()) << to_wire(c.status);
    if (c.error.has_value()) {
      // Made from the code alone: the message is the code's hint.
      EXPECT_EQ(gate.error(), TarnwellError::of(*c.error)) << to_wire(c.status);
    }
  }
}

TEST(KeyStatus, DamagedValueAnswersInternal) {
  const auto gate = check_status_gate(static_cast<KeyStatus>(k_key_status_count));
  ASSERT_FALSE(gate.has_value());
  EXPECT_EQ(gate.error().code(), ErrorCode::Internal);
}

TEST(RevocationReason, OnlyCompromisedGivesCompromised) {
  for (const RevocationReason r : all_revocation_reasons()) {
    const KeyStatus expected = r == RevocationReason::Compromised ? KeyStatus::Compromised : KeyStatus::Revoked;
    EXPECT_EQ(status_after_revocation(r), expected) << to_wire(r);
  }
  // Stated again outright because the name reads like a compromise of the key, yet the result is
  // only Revoked.
  EXPECT_EQ(status_after_revocation(RevocationReason::ApplicationCompromise), KeyStatus::Revoked);
}

TEST(RevocationReason, UnknownRequestListsEveryReason) {
  EXPECT_EQ(require_revocation_reason("lost_device"), RevocationReason::LostDevice);
  // One capital letter is enough to refuse the name: matching is case-sensitive, and the message
  // quotes the input unchanged.
  const auto r = require_revocation_reason("Lost_device");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::Internal);
  EXPECT_EQ(r.error().message(),
            "unknown revocation reason 'Lost_device' (allowed: compromised, lost_device, superseded, user_request, "
            "policy_violation, expired, incorrect_identity, application_compromise)");
}

TEST(ExportPolicy, OnlyEncryptedOnlyAndHighRiskAllowPrivateExport) {
  for (const ExportPolicy p : all_export_policies()) {
    const bool allowed = p == ExportPolicy::EncryptedOnly || p == ExportPolicy::PlaintextAfterHighRiskConfirmation;
    EXPECT_EQ(allows_encrypted_private_export(p), allowed) << to_wire(p);
    EXPECT_EQ(check_private_export(p).has_value(), allowed) << to_wire(p);
  }
  const auto refused = check_private_export(ExportPolicy::HardwareBound);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), ErrorCode::ExportForbidden);
  EXPECT_EQ(refused.error().message(), "export policy 'hardware_bound' forbids private export");
}

}  // namespace
}  // namespace tarnwell::contracts
