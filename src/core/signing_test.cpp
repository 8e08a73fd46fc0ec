/*
 * Tests signing and verification through real vaults, checking results against the stored rows and
 * the audit events. Most tests generate a key, sign a short text and then compare the bundle, the
 * key's `last_used_at` and the "signed" or "sign_denied" events. Where a key needs another status,
 * `edit_sealed` changes it on an unlocked vault, and plain SQL does so for a locked one, where the
 * seal is not checked. Verification is tried with the vault locked, unlocked and, for a key the
 * caller brings, with no vault at all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarnwell/core/seals.hpp"
#include "tarnwell/crypto/hash.hpp"
#include "tarnwell/crypto/sign.hpp"
#include "vault_fixture.hpp"

namespace tarnwell::core {
namespace {

using contracts::Algorithm;
using contracts::ErrorCode;
using contracts::KeyPurpose;
using contracts::SigningContext;
namespace rows = storage::rows;

// Expected for both revoked and compromised keys, which share one warning.
constexpr std::string_view k_revoked_warning = "key is revoked \u2014 a valid signature does not imply trust";

// A view that owns nothing: the text must live until the bytes have been used.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Returns a copy, so a signature can outlive the bundle and the vault that made it.
std::vector<std::uint8_t> signature_of(const SignatureBundle& bundle) { return bundle.signature; }

// The helpers take the vault as an argument because some tests hold two handles, one unlocked and
// one locked. `sign` and `verify` frame the text with the same context they pass on, which the
// vault's invariant demands.
class SigningTest : public testing::VaultFixture {
 protected:
  // Leaving out the algorithm or the policy passes nullopt on and leaves the choice to the vault.
  static KeyView generate(Vault& vault, KeyPurpose purpose, std::optional<Algorithm> algorithm = std::nullopt,
                          std::optional<contracts::UsagePolicy> policy = std::nullopt) {
    auto view = vault.generate_key(
        GenerateRequest{.label = "signer", .purpose = purpose, .algorithm = algorithm, .usage_policy = policy});
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return *view;
  }
  static std::expected<SignatureBundle, contracts::TarnwellError> sign(Vault& vault, const std::string& key_id,
                                                                      SigningContext context, std::string_view text) {
    return vault.sign(KeyRef::id(key_id), context, Payload::copy_of(context, bytes_of(text)));
  }
  static std::expected<VerifyOutput, contracts::TarnwellError> verify(Vault& vault, const std::string& key_id,
                                                                     SigningContext context, std::string_view text,
                                                                     std::span<const std::uint8_t> signature) {
    return vault.verify(KeyRef::id(key_id), std::nullopt, context, Payload::copy_of(context, bytes_of(text)),
                        signature);
  }
  // Keeps the order of `events_of_type`; the tests read the last entry as the newest event.
  std::vector<std::string> details_of(const std::string& type) const {
    std::vector<std::string> out;
    for (const rows::AuditEventRow& e : events_of_type(type)) {
      out.push_back(e.details);
    }
    return out;
  }
};

TEST_F(SigningTest, SignsTheFramedPayloadAndRecordsTheUse) {
  Vault vault = unlocked_vault();
  for (const Algorithm algorithm : {Algorithm::Ed25519, Algorithm::EcdsaP256}) {
    SCOPED_TRACE(std::string(contracts::to_wire(algorithm)));
    const KeyView key = generate(vault, KeyPurpose::FileSigning, algorithm);
    // Taken before signing, so that `created_at` can be pinned between two clock readings without
    // knowing its exact value.
    const std::int64_t before = crypto::hash::now_unix();
    const auto bundle = sign(vault, key.id, SigningContext::File, "release 1.0");
    ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
    EXPECT_EQ(bundle->v, 1);
    EXPECT_EQ(bundle->algorithm, algorithm);
    EXPECT_EQ(bundle->context, SigningContext::File);
    EXPECT_EQ(bundle->key_id, key.id);
    EXPECT_EQ(bundle->fingerprint, key.fingerprint);
    EXPECT_GE(bundle->created_at, before);
    EXPECT_LE(bundle->created_at, crypto::hash::now_unix());

    // The toolkit, given the stored public key, agrees that the signature covers the
    // payload framed with this context and no other.
    const std::vector<std::uint8_t> signature = signature_of(*bundle);
    // Both algorithms give 64 bytes: an Ed25519 signature has that size, and the P-256 one is two
    // raw 32-byte integers. A DER encoding would vary in length.
    ASSERT_EQ(signature.size(), 64U);
    // Checks with the toolkit directly, so a mistake shared by the vault's own signing and
    // verifying would still show.
    const auto public_key = crypto::sign::PublicSigningKey::from_spki_der(stored(key.id).public_key);
    ASSERT_TRUE(public_key.has_value());
    EXPECT_TRUE(public_key->verify(crypto::sign::SigningContext::File, bytes_of("release 1.0"), signature).has_value());
    EXPECT_FALSE(
        public_key->verify(crypto::sign::SigningContext::Message, bytes_of("release 1.0"), signature).has_value());

    EXPECT_EQ(stored(key.id).last_used_at, bundle->created_at);
    // Compares the whole JSON text, so an extra field, such as the payload itself, would fail.
    // "release 1.0" is 11 bytes long.
    EXPECT_EQ(details_of("signed").back(),
              R"({"context":"file","key_id":")" + key.id + R"(","payload_bytes":11})");

    // The stored use leaves the record's seal intact: the key signs again.
    EXPECT_TRUE(sign(vault, key.id, SigningContext::File, "release 1.1").has_value());
  }
  // Two signatures for each of the two algorithms.
  EXPECT_EQ(details_of("signed").size(), 4U);
  EXPECT_TRUE(details_of("sign_denied").empty());
}

// The use and its "signed" event are one change: when the event cannot be written (here
// the history was cut behind the unlocked vault's back), the use is not kept either.
TEST_F(SigningTest, UseIsKeptOnlyWithItsEvent) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::FileSigning);
  // Generating the key wrote the newest event, which is the one to cut.
  const std::int64_t newest = events_of_type("key_generated").back().seq;
  sql("DELETE FROM audit_events WHERE seq = ?1", {newest});
  const auto refused = sign(vault, key.id, SigningContext::File, "release 1.0");
  ASSERT_FALSE(refused.has_value());
  // The signature itself was made. The error comes from recording it, and `sign_batch` returns
  // that error in place of the outcome, so the caller gets no bundle.
  EXPECT_EQ(refused.error().code(), ErrorCode::AuditChainBroken);
  // Shows that the update of the key's row did not survive the failed append.
  EXPECT_EQ(stored(key.id).last_used_at, std::nullopt);
  EXPECT_TRUE(events_of_type("signed").empty());
}

// Many of the cases would fail more than one gate, and the expected code shows which gate comes
// first: purpose, then the policy's contexts and size, then the key's status.
TEST_F(SigningTest, GatesRefuseInOrderAndRecordEachRefusal) {
  Vault vault = unlocked_vault();
  const KeyView message = generate(vault, KeyPurpose::MessageSigning);
  // The revoked key also gets a cap of 10 bytes, so that one key can show both that size is judged
  // before status and that a small payload does reach the status.
  contracts::UsagePolicy capped_message = contracts::UsagePolicy::default_for(KeyPurpose::MessageSigning);
  capped_message.max_payload_bytes = 10;
  const KeyView revoked = generate(vault, KeyPurpose::MessageSigning, std::nullopt, capped_message);
  edit_sealed(vault, revoked.id, [](rows::KeyRecordRow& row) { row.status = "revoked"; });
  contracts::UsagePolicy capped = contracts::UsagePolicy::default_for(KeyPurpose::FileSigning);
  capped.max_payload_bytes = 10;
  const KeyView small = generate(vault, KeyPurpose::FileSigning, std::nullopt, capped);
  // Starts from the capped policy and removes every context, so even the context that fits the
  // key's purpose is refused.
  contracts::UsagePolicy closed = capped;
  closed.allowed_contexts.clear();
  const KeyView nothing = generate(vault, KeyPurpose::FileSigning, std::nullopt, closed);

  const struct {
    // Refers to the views above and does not copy them, so they must stay in scope for the whole
    // table.
    const KeyView& key;
    SigningContext context;
    std::string_view payload;
    ErrorCode code;
    std::string reason;
  } refusals[] = {
      {message, SigningContext::File, "x", ErrorCode::PurposeMismatch, "purpose does not permit context"},
      {revoked, SigningContext::File, "x", ErrorCode::PurposeMismatch, "purpose does not permit context"},
      {nothing, SigningContext::File, "x", ErrorCode::ContextNotPermitted, "usage policy does not permit context"},
      {small, SigningContext::File, "11 bytes!!!", ErrorCode::PayloadTooLarge, "payload exceeds policy cap"},
      {revoked, SigningContext::Message, "11 bytes!!!", ErrorCode::PayloadTooLarge, "payload exceeds policy cap"},
      {revoked, SigningContext::Message, "x", ErrorCode::KeyRevoked, "KeyRevoked"},
      {small, SigningContext::BackupManifest, "x", ErrorCode::PurposeMismatch, "purpose does not permit context"},
  };
  // The revoked key shows the order best: under File it fails on purpose, under Message with 11
  // bytes on size, and only with one byte on its status.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.reason + " / " + std::string(contracts::to_wire(r.context)));
    const auto refused = sign(vault, r.key.id, r.context, r.payload);
    ASSERT_FALSE(refused.has_value());
    // Compares the whole error with the plain one for its code, so no detail of the policy may
    // slip into the message.
    EXPECT_EQ(refused.error(), contracts::TarnwellError::of(r.code));
    // Read right after each attempt, so the last event must belong to this refusal.
    EXPECT_EQ(details_of("sign_denied").back(), R"({"context":")" + std::string(contracts::to_wire(r.context)) +
                                                    R"(","key_id":")" + r.key.id + R"(","reason":")" + r.reason +
                                                    R"("})");
    // A refused attempt is not a use of the key.
    EXPECT_FALSE(stored(r.key.id).last_used_at.has_value());
  }
  // Exactly one event for each refusal, however many gates the attempt would have failed.
  EXPECT_EQ(details_of("sign_denied").size(), std::size(refusals));
  EXPECT_TRUE(details_of("signed").empty());

  // The cap is inclusive.
  const auto at_cap = sign(vault, small.id, SigningContext::File, "10 bytes!!");
  // Ten bytes against a cap of ten pass, where the table's eleven were refused.
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message();
  EXPECT_EQ(details_of("signed").back(), R"({"context":"file","key_id":")" + small.id + R"(","payload_bytes":10})");
}

// A batch records what it kept and nothing else: the signatures before a refusal with
// their events, the refusal itself, and nothing of the payloads after it.
TEST_F(SigningTest, ABatchStopsAtTheFirstRefusalWithEveryKeptSignatureOnRecord) {
  Vault vault = unlocked_vault();
  contracts::UsagePolicy capped = contracts::UsagePolicy::default_for(KeyPurpose::FileSigning);
  capped.max_payload_bytes = 4;
  const KeyView key = generate(vault, KeyPurpose::FileSigning, std::nullopt, capped);
  // Sizes are 3, 3, 6 and 4 against a cap of 4. The last text would pass by itself, so its absence
  // below proves that the batch stops and does not merely skip the bad item.
  const std::vector<std::string> texts = {"one", "two", "three!", "four"};
  // Must outlive the batch, since the callback hands out references to its elements.
  std::vector<Payload> payloads;
  for (const std::string& text : texts) {
    payloads.push_back(Payload::copy_of(SigningContext::File, bytes_of(text)));
  }
  std::vector<std::size_t> kept;
  const auto outcome = vault.sign_batch(
      KeyRef::id(key.id), SigningContext::File, payloads.size(),
      [&](std::size_t i) { return std::cref(payloads[i]); },
      [&](std::size_t i, const SignatureBundle&) -> std::expected<void, contracts::TarnwellError> {
        kept.push_back(i);
        return {};
      });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // The call succeeds although an item was refused: the refusal is in `stopped`, and the count
  // covers the two items before it.
  EXPECT_EQ(outcome->signed_count, 2U);
  ASSERT_TRUE(outcome->stopped.has_value());
  EXPECT_EQ(outcome->stopped->code(), ErrorCode::PayloadTooLarge);
  // The callback saw only the items that were signed, in order and by their index.
  EXPECT_EQ(kept, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(details_of("signed"),
            (std::vector<std::string>{R"({"context":"file","key_id":")" + key.id + R"(","payload_bytes":3})",
                                      R"({"context":"file","key_id":")" + key.id + R"(","payload_bytes":3})"}));
  // One denial for "three!" and none for "four", which was never asked for.
  EXPECT_EQ(details_of("sign_denied").size(), 1U);
  EXPECT_TRUE(stored(key.id).last_used_at.has_value());
}

// A signature that its caller failed to keep is not recorded: no event may stand for a
// bundle that was never written.
TEST_F(SigningTest, ABatchRecordsNoSignatureItsCallerCouldNotKeep) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::FileSigning);
  // One payload serves all three items, as the callback may return the same reference each time.
  const Payload payload = Payload::copy_of(SigningContext::File, bytes_of("release"));
  const auto outcome = vault.sign_batch(
      KeyRef::id(key.id), SigningContext::File, 3, [&](std::size_t) { return std::cref(payload); },
      [](std::size_t i, const SignatureBundle&) -> std::expected<void, contracts::TarnwellError> {
        // Item 0 is kept, item 1 is signed but fails here, and item 2 is never reached.
        if (i == 1) {
          return std::unexpected(contracts::TarnwellError::make(ErrorCode::StorageFailure, "file I/O: disk full"));
        }
        return {};
      });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // Only item 0 counts, although two signatures were made.
  EXPECT_EQ(outcome->signed_count, 1U);
  ASSERT_TRUE(outcome->stopped.has_value());
  // The callback's own error reaches the caller unchanged.
  EXPECT_EQ(outcome->stopped->message(), "file I/O: disk full");
  EXPECT_EQ(details_of("signed").size(), 1U);
  // A failure to keep a signature is not a denial by the vault, so no such event is written.
  EXPECT_TRUE(details_of("sign_denied").empty());
}

TEST_F(SigningTest, RefusalsBeforeTheKeyIsKnownAreNotRecorded) {
  Vault unlocked = unlocked_vault();
  const KeyView key = generate(unlocked, KeyPurpose::MessageSigning);
  // No record has this id, so there is no key that a denial event could be tied to.
  const auto unknown = sign(unlocked, "key_00000000000000000000000000000000", SigningContext::Message, "x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), ErrorCode::KeyNotFound);

  // A second handle on the same store that was never unlocked. The key exists, so the refusal can
  // only come from the lock.
  Vault locked = open_vault();
  const auto refused = sign(locked, key.id, SigningContext::Message, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), contracts::TarnwellError::of(ErrorCode::VaultLocked));
  EXPECT_TRUE(details_of("sign_denied").empty());
  EXPECT_TRUE(details_of("signed").empty());
}

TEST_F(SigningTest, PayloadsOverTheFramingCapNeverSignOrVerify) {
  Vault vault = unlocked_vault();
  contracts::UsagePolicy roomy = contracts::UsagePolicy::default_for(KeyPurpose::FileSigning);
  // Raises the policy's cap to 1 GiB, well out of the way, so that the toolkit's framing cap is
  // the limit that refuses.
  roomy.max_payload_bytes = 1ULL << 30;
  const KeyView key = generate(vault, KeyPurpose::FileSigning, std::nullopt, roomy);
  // Never written: only the length matters, so the pages stay untouched.
  const Payload over(SigningContext::File, crypto::sign::k_max_payload_bytes + 1);
  // Calls the vault directly, as the helper would build its payload by copying a text.
  const auto refused = vault.sign(KeyRef::id(key.id), SigningContext::File, over);
  ASSERT_FALSE(refused.has_value());
  // The gates have passed and the key is loaded by now; the refusal comes from the toolkit's
  // signing step and arrives as a crypto failure, not as `PayloadTooLarge`.
  EXPECT_EQ(refused.error().code(), ErrorCode::CryptoFailure);
  EXPECT_EQ(refused.error().message(), "invalid parameter: payload exceeds framing cap");
  EXPECT_TRUE(details_of("signed").empty());

  // Has the length of a real signature, so length is not what sets this case apart.
  const std::vector<std::uint8_t> any(64, 1);
  const auto verdict = vault.verify(KeyRef::id(key.id), std::nullopt, SigningContext::File, over, any);
  // Signing reports the oversized payload as an error, while verification turns the same failure
  // into a negative verdict.
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(verdict->valid);
}

TEST_F(SigningTest, VerifyGivesAVerdictAndWarnsByEffectiveStatusWhileLocked) {
  std::string id;
  std::vector<std::uint8_t> signature;
  {
    // The inner scope ends the unlocked vault, so all that follows runs on the locked one opened
    // after it.
    Vault vault = unlocked_vault();
    id = generate(vault, KeyPurpose::MessageSigning, Algorithm::EcdsaP256).id;
    const auto bundle = sign(vault, id, SigningContext::Message, "hello");
    ASSERT_TRUE(bundle.has_value());
    signature = signature_of(*bundle);
  }
  Vault vault = open_vault();
  const auto fine = verify(vault, id, SigningContext::Message, "hello", signature);
  ASSERT_TRUE(fine.has_value()) << fine.error().message();
  // Compares the complete output, so an unexpected warning fails as well.
  EXPECT_EQ(*fine, (VerifyOutput{.valid = true, .warnings = {}, .key_in_vault = true}));

  // One byte short, 63 in place of 64.
  const std::vector<std::uint8_t> short_signature(signature.begin(), signature.end() - 1);
  // Each row changes one thing from the genuine case: the context, one letter or the signature's
  // length.
  const struct {
    SigningContext context;
    std::string_view payload;
    std::span<const std::uint8_t> signature;
  } invalid[] = {
      {SigningContext::File, "hello", signature},
      {SigningContext::Message, "hellO", signature},
      {SigningContext::Message, "hello", short_signature},
  };
  for (const auto& c : invalid) {
    const auto verdict = verify(vault, id, c.context, c.payload, c.signature);
    // A bad signature is an answer and not an error, even when it is malformed.
    ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
    EXPECT_FALSE(verdict->valid);
  }

  // Locked, the seal is not checked, so the status can be edited in place.
  const std::int64_t now = crypto::hash::now_unix();
  // The middle field matters as much as the status: an active row gives no warning without an
  // expiry, "expires soon" 29 days ahead and "has expired" one second past it.
  const struct {
    std::string status;
    std::optional<std::int64_t> expires_at;
    std::vector<std::string> warnings;
  } statuses[] = {
      {"active", std::nullopt, {}},
      {"active", now + 29 * 86'400, {"key expires soon"}},
      {"active", now - 1, {"key has expired"}},
      {"expired", std::nullopt, {"key has expired"}},
      {"retired", std::nullopt, {"key was retired by rotation (historical signature)"}},
      {"revoked", std::nullopt, {std::string(k_revoked_warning)}},
      {"compromised", std::nullopt, {std::string(k_revoked_warning)}},
      {"pending", std::nullopt, {}},
  };
  for (const auto& s : statuses) {
    SCOPED_TRACE(s.status + " until " + (s.expires_at ? std::to_string(*s.expires_at) : "never"));
    // Writes both columns every time, so no expiry is left over from the row before.
    sql("UPDATE key_records SET status = ?1, expires_at = ?2 WHERE id = ?3",
        {s.status, s.expires_at ? SqlValue(*s.expires_at) : SqlValue(nullptr), id});
    // Tries a genuine and a wrong payload for each status. The warnings must be the same for both,
    // as they speak of the key and not of the signature.
    for (const bool genuine : {true, false}) {
      const auto verdict = verify(vault, id, SigningContext::Message, genuine ? "hello" : "other", signature);
      ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
      EXPECT_EQ(*verdict, (VerifyOutput{.valid = genuine, .warnings = s.warnings, .key_in_vault = true}));
    }
    EXPECT_EQ(stored(id).status, s.status);  // an expiry is not stored while locked
  }

  // Destroyed is the one status tried here that gives an error in place of a verdict, even for a
  // genuine signature.
  sql("UPDATE key_records SET status = 'destroyed', expires_at = NULL WHERE id = ?1", {id});
  const auto destroyed = verify(vault, id, SigningContext::Message, "hello", signature);
  ASSERT_FALSE(destroyed.has_value());
  EXPECT_EQ(destroyed.error(), contracts::TarnwellError::of(ErrorCode::KeyDestroyed));
}

TEST_F(SigningTest, VerifyWithARetiredKeyWhileUnlockedWarnsToo) {
  Vault vault = unlocked_vault();
  const KeyView key = generate(vault, KeyPurpose::MessageSigning);
  const auto bundle = sign(vault, key.id, SigningContext::Message, "old news");
  ASSERT_TRUE(bundle.has_value());
  // Goes through `edit_sealed`, since a bare SQL update would leave the seal stale for an unlocked
  // vault. The signature has to be made first, while the key is still active.
  edit_sealed(vault, key.id, [](rows::KeyRecordRow& row) { row.status = "retired"; });
  const auto verdict = verify(vault, key.id, SigningContext::Message, "old news", signature_of(*bundle));
  ASSERT_TRUE(verdict.has_value()) << verdict.error().message();
  EXPECT_EQ(*verdict, (VerifyOutput{.valid = true,
                                    .warnings = {"key was retired by rotation (historical signature)"},
                                    .key_in_vault = true}));
}

TEST_F(SigningTest, AgreementKeysDoNotVerify) {
  Vault vault = unlocked_vault();
  // Covers both agreement algorithms, as each stores its public key in its own form.
  for (const Algorithm algorithm : {Algorithm::X25519, Algorithm::EcdhP256}) {
    const KeyView key = generate(vault, KeyPurpose::KeyAgreement, algorithm);
    // The key is turned down before the signature is looked at, so its bytes do not matter.
    const auto refused = verify(vault, key.id, SigningContext::Message, "x", std::vector<std::uint8_t>(64));
    ASSERT_FALSE(refused.has_value());
    // The code is the one for a purpose mismatch, which tells a key of the wrong kind from a
    // signature that does not match.
    EXPECT_EQ(refused.error(),
              contracts::TarnwellError::make(ErrorCode::PurposeMismatch, "agreement keys do not verify signatures"));
  }
}

TEST_F(SigningTest, ExternalPublicKeysNeedNoVault) {
  std::vector<std::uint8_t> spki;
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> agreement_key;
  {
    // This vault only supplies the raw material: a signature, its public key and an agreement key.
    // It is gone before the verifying starts.
    Vault vault = unlocked_vault();
    const KeyView key = generate(vault, KeyPurpose::WebhookSigning);
    const auto bundle = sign(vault, key.id, SigningContext::Webhook, "ping");
    ASSERT_TRUE(bundle.has_value());
    signature = signature_of(*bundle);
    spki = stored(key.id).public_key;
    agreement_key = stored(generate(vault, KeyPurpose::KeyAgreement, Algorithm::X25519).id).public_key;
  }
  // A file that holds no vault at all.
  auto store = storage::Store::open(m_dir / "empty.db");
  ASSERT_TRUE(store.has_value());
  auto empty = Vault::open(std::move(*store));
  ASSERT_TRUE(empty.has_value());
  // Always uses the same signature and context, so the outcome depends only on the key and the
  // payload passed in.
  const auto external = [&](std::optional<std::span<const std::uint8_t>> der, std::string_view payload) {
    return empty->verify(std::nullopt, der, SigningContext::Webhook,
                         Payload::copy_of(SigningContext::Webhook, bytes_of(payload)), signature);
  };
  const std::vector<std::string> warning = {
      "key is not held in this vault \u2014 trust must be established elsewhere"};
  // The warning stands even for a valid signature, because a key brought by the caller proves
  // nothing about who owns it.
  EXPECT_EQ(external(spki, "ping"), (VerifyOutput{.valid = true, .warnings = warning, .key_in_vault = false}));
  EXPECT_EQ(external(spki, "pong"), (VerifyOutput{.valid = false, .warnings = warning, .key_in_vault = false}));

  // With neither a reference nor a key there is nothing to verify with, and that is an error, not
  // a negative verdict.
  const auto neither = external(std::nullopt, "ping");
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(), contracts::TarnwellError::make(ErrorCode::KeyNotFound,
                                                            "verification needs a key reference or a public key"));
  // Here the agreement key already fails when its bytes are parsed, giving a crypto failure. The
  // same kind of key held in a vault parses and is then refused as a purpose mismatch.
  const auto agreement = external(agreement_key, "ping");
  ASSERT_FALSE(agreement.has_value());
  EXPECT_EQ(agreement.error(),
            contracts::TarnwellError::make(
                ErrorCode::CryptoFailure,
                "invalid format: not a supported signing public key (Ed25519 / ECDSA P-256 SPKI)"));
}

}  // namespace
}  // namespace tarnwell::core
