// Every enumeration of the key vocabulary: stored order, exact wire names, and exact parsing.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/contracts/algorithm.hpp"
#include "tarnwell/contracts/key_meta.hpp"
#include "tarnwell/contracts/policy.hpp"
#include "tarnwell/contracts/purpose.hpp"

namespace tarnwell::contracts {
namespace {

// Checks that `all` lists the members by stored value, that their names are exactly
// `expected` in that order, that every name parses back to its member, and that near
// misses of the first name (case, blanks, separators) parse to nothing.
template <class E, std::size_t N, class Parse>
void expect_vocabulary(std::span<const E, N> all, Parse parse, const std::vector<std::string_view>& expected) {
  // Must stop the helper on a mismatch, not merely record it: the loop runs to N and would read
  // past the end of a shorter expected list.
  ASSERT_EQ(all.size(), expected.size());
  for (std::size_t i = 0; i < N; ++i) {
    // Member i must have stored value i, so a reordered or inserted enumerator fails here even
    // when the names still line up.
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(to_wire(all[i]), expected[i]) << "member " << i;
    const std::optional<E> back = parse(expected[i]);
    // Asserted because the next line dereferences back, which is undefined when it is empty.
    ASSERT_TRUE(back.has_value()) << expected[i];
    EXPECT_EQ(*back, all[i]) << expected[i];
  }
  std::string upper(expected[0]);
  // Shifts the first letter to upper case, "signing" to "Signing". This needs a first name that
  // starts with a lower-case ASCII letter, as each list passed in this file does.
  upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
  const std::string name(expected[0]);
  // The last entry drops the first letter, "signing" to "igning", so a parser that matched only
  // the end of a name would be caught.
  for (const std::string& bad : {upper, " " + name, name + " ", name + "\n", std::string(), name.substr(1)}) {
    EXPECT_FALSE(parse(bad).has_value()) << "'" << bad << "'";
  }
}

TEST(Vocabulary, Algorithm) {
  expect_vocabulary(all_algorithms(), parse_algorithm, {"ed25519", "ecdsa_p256", "x25519", "ecdh_p256"});
  // The helper varies only the first name, and "ed25519" has no separator to swap, so a hyphen in
  // place of the underscore is tried here.
  EXPECT_FALSE(parse_algorithm("ecdsa-p256").has_value());
}

TEST(Vocabulary, KeyType) { expect_vocabulary(all_key_types(), parse_key_type, {"signing", "agreement"}); }

TEST(Vocabulary, SigningContext) {
  expect_vocabulary(all_signing_contexts(), parse_signing_context,
                    {"message", "file", "device_certificate", "policy", "update_manifest", "webhook",
                     "authentication_challenge", "audit_checkpoint", "backup_manifest", "revocation",
                     "ssh_authentication", "application_session", "code_artifact"});
  EXPECT_FALSE(parse_signing_context("Message").has_value());
  EXPECT_FALSE(parse_signing_context(" message").has_value());
  // The helper ties names to stored values, not to enumerator identifiers; this ties "message" to
  // SigningContext::Message itself.
  EXPECT_EQ(parse_signing_context("message"), SigningContext::Message);
}

// Position is the stored value, so "authentication" must be 6, and a purpose inserted earlier
// would shift it. The names also enter the associated data of private key material, so a renamed
// purpose would keep existing records from opening.
TEST(Vocabulary, KeyPurpose) {
  expect_vocabulary(all_key_purposes(), parse_key_purpose,
                    {"identity_signing", "device_signing", "message_signing", "file_signing", "policy_signing",
                     "update_signing", "authentication", "key_agreement", "envelope_encryption", "backup",
                     "recovery", "sync", "ssh_authentication", "openpgp_signing", "openpgp_encryption",
                     "x509_client_auth", "tls_server_identity", "code_signing", "passkey_authentication",
                     "webhook_signing", "application_session_signing"});
}

// Nine statuses, stored as 0 for "pending" to 8 for "destroyed".
TEST(Vocabulary, KeyStatus) {
  expect_vocabulary(all_key_statuses(), parse_key_status,
                    {"pending", "active", "expiring", "expired", "rotating", "retired", "revoked", "compromised",
                     "destroyed"});
}

TEST(Vocabulary, KeyOrigin) {
  expect_vocabulary(all_key_origins(), parse_key_origin,
                    {"generated_locally", "imported", "hardware_generated", "platform_generated",
                     "organisation_provisioned", "recovery_restored", "derived", "migrated"});
}

// A policy added anywhere but at the end changes the stored value of those after it: one placed
// before "hardware_bound" would move it from 3 to 4.
TEST(Vocabulary, ExportPolicy) {
  expect_vocabulary(all_export_policies(), parse_export_policy,
                    {"non_exportable", "encrypted_only", "plaintext_after_high_risk_confirmation", "hardware_bound",
                     "organisation_restricted", "recovery_only"});
}

// "compromised" and "expired" are also key status names, so the text alone does not identify its
// vocabulary and must go to the matching parser.
TEST(Vocabulary, RevocationReason) {
  expect_vocabulary(all_revocation_reasons(), parse_revocation_reason,
                    {"compromised", "lost_device", "superseded", "user_request", "policy_violation", "expired",
                     "incorrect_identity", "application_compromise"});
}

// The list runs from "every_use" at 0 to "never_allowed" at 4; swapping two names fails even
// though both would still parse.
TEST(Vocabulary, Confirmation) {
  expect_vocabulary(all_confirmations(), parse_confirmation,
                    {"every_use", "once_per_session", "once_per_operation_group", "background_allowed",
                     "never_allowed"});
}

}  // namespace
}  // namespace tarnwell::contracts
