// keys rotate, keys revoke, keys destroy and health from the real binary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support.hpp"

namespace tarnwell::e2e {
namespace {

// The tests share one vault. Each generates the key it works on, so neither relies on what the
// other left behind.
class KeysLifecycle : public VaultSuite<KeysLifecycle> {
 protected:
  // The passphrase is the default input here, as most lifecycle commands must unlock the vault
  // first.
  static Result keys(std::vector<std::string> args, const std::string& stdin_text = k_passphrase_line) {
    args.insert(args.begin(), "keys");
    return vault().run(args, stdin_text);
  }
  // Reads a key's state back through the locked JSON listing, so the checks rest on what was
  // stored and not on what the command claimed. An unknown id gives null; indexing that by name
  // gives null again, which differs from any expected text or boolean.
  static nlohmann::json listed(const std::string& id) {
    for (const auto& key : nlohmann::json::parse(keys({"list", "--json", "--locked"}, "").out)) {
      if (key["id"] == id) {
        return key;
      }
    }
    return nullptr;
  }
};

// One long test, because each step starts from the state the last one left: active, retired by
// rotation, revoked, then destroyed. Reordering the steps would change what is being proved.
TEST_F(KeysLifecycle, RotateRevokeDestroy) {
  const auto [id, fingerprint] = vault().generate({.purpose = "file_signing"});
  // The reference is echoed exactly as typed.
  const Result rotated = keys({"rotate", "--key", fingerprint});
  EXPECT_EQ(rotated.status, 0) << rotated.err;
  // The fingerprint can go into the pattern unescaped: `sha256:` and hex digits hold no characters
  // special to a regular expression.
  EXPECT_TRUE(std::regex_match(rotated.out, std::regex("rotated: " + fingerprint +
                                                       " \u2192 key_[0-9a-f]{32}\n"
                                                       "  new fingerprint: sha256:[0-9a-f]{64}\n"
                                                       "  the old key is retired; its public half still verifies "
                                                       "history.\n")))
      << rotated.out;
  // The arrow takes three bytes in UTF-8 and the space one, hence the 4. An id is `key_` plus 32
  // hex digits, hence 36.
  const std::string new_id = rotated.out.substr(rotated.out.find("\u2192 ") + 4, 36);
  EXPECT_EQ(listed(id)["status"], "retired");
  // The link runs from the new key back to the old one, so history can be followed after a
  // rotation.
  EXPECT_EQ(listed(new_id)["supersedes_key_id"], id);
  // Null because the listing is locked; it says nothing about whether the label was carried over.
  EXPECT_EQ(listed(new_id)["label"], nullptr);

  const Result revoked = keys({"revoke", "--key", id, "--reason", "superseded"});
  EXPECT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out,
            "revoked " + id + " (reason: superseded) \u2014 revocation record signed by the vault identity key\n");
  EXPECT_EQ(listed(id)["status"], "revoked");
  // Compared as a whole, so this is the only finding: the rotated successor must not raise one.
  EXPECT_EQ(vault().run({"health"}).out,
            "[revoked_key_not_destroyed] " + id +
                " \u2014 revoked key still holds private material \u2014 destroy it once history no longer needs "
                "it\n");

  // The passphrase is right and the key may be destroyed; only the confirmation flag is absent.
  // The command must stop and leave the private half in place.
  const Result unconfirmed = keys({"destroy", "--key", id});
  EXPECT_EQ(unconfirmed.status, 1);
  EXPECT_EQ(unconfirmed.err, "error [OperationCancelled]: No changes were made.\n  \u2192 No changes were made.\n");
  EXPECT_EQ(listed(id)["has_private_material"], true);

  const Result destroyed = keys({"destroy", "--key", id, "--yes-destroy-forever"});
  EXPECT_EQ(destroyed.status, 0) << destroyed.err;
  EXPECT_EQ(destroyed.out, "destroyed private material for " + id +
                               "\nnote: flash storage may retain physical remnants; see the threat model for limits.\n");
  EXPECT_EQ(listed(id)["has_private_material"], false);
  EXPECT_EQ(listed(id)["status"], "destroyed");
  // Only the private material goes. The record stays listed with its fingerprint, so old
  // signatures can still be matched to a key.
  EXPECT_EQ(listed(id)["fingerprint"], fingerprint);
  EXPECT_EQ(vault().run({"health"}).out, "no findings\n");
  // The audit log must still verify after every kind of lifecycle change.
  EXPECT_EQ(vault().run({"audit", "verify"}).status, 0);
}

TEST_F(KeysLifecycle, Refusals) {
  const std::string id = vault().generate({.purpose = "message_signing"}).id;
  // The key has to stay active for the first case, and it does because every case here is refused.
  // `Compromised` fails on its capital letter alone. `KEY_` plus the true digits is malformed,
  // while the all-zero id is well formed but matches no key, so the two get different messages
  // under the same error name.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"destroy", "--key", id, "--yes-destroy-forever"},
       "error [DestructionRefused]: key status is active \u2014 revoke, retire, or let it expire before destroying"},
      {{"revoke", "--key", id, "--reason", "Compromised"},
       "error [Internal]: unknown revocation reason 'Compromised' (allowed: compromised, lost_device, superseded, "
       "user_request, policy_violation, expired, incorrect_identity, application_compromise)"},
      {{"rotate", "--key", "KEY_" + id.substr(4)},
       "error [KeyNotFound]: key reference must be a key id (key_\u2026) or fingerprint (sha256:\u2026)"},
      {{"revoke", "--key", "key_00000000000000000000000000000000", "--reason", "superseded"},
       "error [KeyNotFound]: Check the key id / fingerprint."},
  };
  for (const auto& c : cases) {
    const Result r = keys(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(first_line(r.err), c.first_line);
  }
  std::string identity;
  // The identity key is found by its flag and not by position, since a key generated in the same
  // second may be listed before it.
  for (const auto& key : nlohmann::json::parse(keys({"list", "--json", "--locked"}, "").out)) {
    if (key["is_vault_identity"] == true) {
      identity = key["id"];
    }
  }
  const Result identity_revoke = keys({"revoke", "--key", identity, "--reason", "compromised"});
  EXPECT_EQ(first_line(identity_revoke.err),
            "error [DestructionRefused]: the vault identity key cannot be revoked in this build \u2014 it anchors "
            "audit checkpoints and revocation records (identity rotation is a later phase)");
  // A malformed reference is only judged after the passphrase was read and checked.
  EXPECT_EQ(first_line(keys({"rotate", "--key", "nope"}, "wrong\n").err),
            "error [InvalidPassphrase]: Check the passphrase and try again.");
}

}  // namespace
}  // namespace tarnwell::e2e
