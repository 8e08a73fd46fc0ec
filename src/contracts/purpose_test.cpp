/*
 * Checks the purpose tables from outside by walking every purpose and comparing classes,
 * algorithms and contexts with expectations written out here. The class lists and the context
 * table use purposes as numbers, so these tests also fix their numeric values. Algorithm
 * expectations are derived from the class instead.
 */
#include "tarnwell/contracts/purpose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarnwell::contracts {
namespace {

// Returns numeric values rather than enumerators, in the order all_key_purposes lists them.
std::vector<std::size_t> purposes_of_class(PurposeClass wanted) {
  std::vector<std::size_t> out;
  for (const KeyPurpose p : all_key_purposes()) {
    if (purpose_class(p) == wanted) {
      out.push_back(static_cast<std::size_t>(p));
    }
  }
  return out;
}

TEST(Purpose, ClassesPartitionThePurposes) {
  // The three lists together hold 0 to 20 once each. 19 and 20 are signing purposes that come
  // after the planned ones, so the signing values are not one unbroken run.
  EXPECT_EQ(purposes_of_class(PurposeClass::Signing), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 19, 20}));
  EXPECT_EQ(purposes_of_class(PurposeClass::Agreement), (std::vector<std::size_t>{7, 8, 9, 10, 11}));
  EXPECT_EQ(purposes_of_class(PurposeClass::Planned), (std::vector<std::size_t>{12, 13, 14, 15, 16, 17, 18}));
}

TEST(Purpose, AlgorithmsFollowTheClass) {
  using enum Algorithm;
  for (const KeyPurpose p : all_key_purposes()) {
    const std::vector<Algorithm> accepted(accepted_algorithms(p).begin(), accepted_algorithms(p).end());
    switch (purpose_class(p)) {
      case PurposeClass::Signing:
        // Vectors compare in order, so this also fixes which algorithm comes first.
        EXPECT_EQ(accepted, (std::vector<Algorithm>{Ed25519, EcdsaP256})) << to_wire(p);
        EXPECT_EQ(default_algorithm(p), Ed25519) << to_wire(p);
        break;
      case PurposeClass::Agreement:
        EXPECT_EQ(accepted, (std::vector<Algorithm>{X25519, EcdhP256})) << to_wire(p);
        EXPECT_EQ(default_algorithm(p), X25519) << to_wire(p);
        break;
      case PurposeClass::Planned:
        EXPECT_TRUE(accepted.empty()) << to_wire(p);
        EXPECT_FALSE(default_algorithm(p).has_value()) << to_wire(p);
        break;
    }
    for (const Algorithm a : all_algorithms()) {
      // For a purpose that is not planned, an algorithm is accepted when both are signing or both
      // are not: backup with X25519 gives false == false, hence true, while backup with Ed25519
      // gives true == false, hence false.
      const bool expected = purpose_class(p) == PurposeClass::Planned
                                ? false
                                : (key_type_of(a) == KeyType::Signing) == (purpose_class(p) == PurposeClass::Signing);
      EXPECT_EQ(accepts_algorithm(p, a), expected) << to_wire(p) << " " << to_wire(a);
    }
  }
}

TEST(Purpose, AllowedContextsInTheirFixedOrder) {
  using enum SigningContext;
  using P = KeyPurpose;
  // Indexed by the purpose's numeric value, so rows must stay in enumerator order. The run of five
  // empty rows stands for values 7 to 11.
  const std::vector<SigningContext> expected[k_key_purpose_count] = {
      {AuditCheckpoint, Revocation, DeviceCertificate},  // identity_signing
      {DeviceCertificate, AuthenticationChallenge},      // device_signing
      {Message},                                         // message_signing
      {File},                                            // file_signing
      {Policy},                                          // policy_signing
      {UpdateManifest},                                  // update_signing
      {AuthenticationChallenge},                         // authentication
      {}, {}, {}, {}, {},                                // the agreement purposes
      {SshAuthentication},                               // ssh_authentication
      {Message, File},                                   // openpgp_signing
      {}, {}, {},                                        // openpgp_encryption, x509_client_auth, tls_server_identity
      {CodeArtifact},                                    // code_signing
      {},                                                // passkey_authentication
      {Webhook},                                         // webhook_signing
      {ApplicationSession},                              // application_session_signing
  };
  for (const KeyPurpose p : all_key_purposes()) {
    const std::vector<SigningContext> got(allowed_contexts(p).begin(), allowed_contexts(p).end());
    EXPECT_EQ(got, expected[static_cast<std::size_t>(p)]) << to_wire(p);
    // Tries every pair, so a context missing from a list must also be refused by permits_context.
    for (const SigningContext c : all_signing_contexts()) {
      EXPECT_EQ(permits_context(p, c), std::ranges::find(got, c) != got.end()) << to_wire(p) << " " << to_wire(c);
    }
  }
  // Planned purposes have contexts but no algorithm, so no such key can exist yet.
  EXPECT_TRUE(permits_context(P::OpenpgpSigning, File));
  EXPECT_FALSE(default_algorithm(P::CodeSigning).has_value());
}

TEST(Purpose, NoPurposeAllowsBackupManifest) {
  for (const KeyPurpose p : all_key_purposes()) {
    // The context exists and has a wire name, but a purpose row that gained it would fail here.
    EXPECT_FALSE(permits_context(p, SigningContext::BackupManifest)) << to_wire(p);
  }
}

}  // namespace
}  // namespace tarnwell::contracts
