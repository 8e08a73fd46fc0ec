/*
 * Pins down the behaviour of UsagePolicy from both sides: the defaults chosen per purpose, the
 * exact JSON text, what the reader accepts or refuses, and the signing check. Round trips compare
 * a policy with the one read back from its own text. Refusals are table-driven, with the exact
 * message checked only where a row gives one. The signing cases also fix the order in which
 * context and size are judged.
 */
#include "tarnwell/contracts/policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwell::contracts {
namespace {

TEST(UsagePolicy, DefaultsPerPurpose) {
  using P = KeyPurpose;
  for (const KeyPurpose p : all_key_purposes()) {
    const UsagePolicy policy = UsagePolicy::default_for(p);
    EXPECT_EQ(policy.version, 1U);
    EXPECT_EQ(policy.max_payload_bytes, 16777216U);
    // The two calls may supply begin and end of one range because the function returns a view over
    // the same fixed table each time.
    const std::vector<SigningContext> contexts(allowed_contexts(p).begin(), allowed_contexts(p).end());
    EXPECT_EQ(policy.allowed_contexts, contexts) << to_wire(p);
    // Written out by hand rather than taken from the implementation's list, so a purpose moved in
    // or out there fails here.
    const bool every_use = p == P::IdentitySigning || p == P::DeviceSigning || p == P::PolicySigning ||
                           p == P::UpdateSigning || p == P::CodeSigning;
    EXPECT_EQ(policy.confirmation, every_use ? Confirmation::EveryUse : Confirmation::OncePerSession) << to_wire(p);
  }
}

TEST(UsagePolicy, WritesCompactJsonInDeclaredOrder) {
  // Compared as a whole string, so member order, spacing and spelling are all fixed, not just the
  // values.
  EXPECT_EQ(UsagePolicy::default_for(KeyPurpose::MessageSigning).to_json(),
            R"({"version":1,"allowed_contexts":["message"],"max_payload_bytes":16777216,"confirmation":"once_per_session"})");
  // A purpose without contexts writes an empty array rather than omitting the field, which the
  // reader would refuse as missing.
  EXPECT_EQ(UsagePolicy::default_for(KeyPurpose::KeyAgreement).to_json(),
            R"({"version":1,"allowed_contexts":[],"max_payload_bytes":16777216,"confirmation":"once_per_session"})");
}

TEST(UsagePolicy, RoundTripsEveryDefaultAndTheExtremes) {
  for (const KeyPurpose p : all_key_purposes()) {
    const UsagePolicy policy = UsagePolicy::default_for(p);
    // Comparing the result directly with a policy is true only when reading succeeded and the
    // values match, so a failed read also fails here.
    EXPECT_EQ(UsagePolicy::from_json(policy.to_json()), policy) << to_wire(p);
  }
  // Holds the largest 32-bit version and 64-bit payload size, plus a list with a repeat and File
  // ahead of Message, so narrowing, sorting or removing repeats in the round trip would show.
  UsagePolicy odd;
  odd.version = 4294967295U;
  odd.allowed_contexts = {SigningContext::File, SigningContext::Message, SigningContext::File};
  odd.max_payload_bytes = 18446744073709551615U;
  odd.confirmation = Confirmation::NeverAllowed;
  EXPECT_EQ(UsagePolicy::from_json(odd.to_json()), odd);
}

TEST(UsagePolicy, ReadsAnyOrderAndSkipsUnknownMembers) {
  // Members come in a different order from the one to_json writes, and note is a member the reader
  // does not know.
  const auto read = UsagePolicy::from_json(
      R"({"allowed_contexts":["file"],"version":1,"confirmation":"every_use","max_payload_bytes":10,"note":"x"})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->version, 1U);
  EXPECT_EQ(read->allowed_contexts, std::vector<SigningContext>{SigningContext::File});
  EXPECT_EQ(read->max_payload_bytes, 10U);
  EXPECT_EQ(read->confirmation, Confirmation::EveryUse);

  // Our member names nested inside a skipped value, and repeated unknown members, are
  // not ours to refuse.
  const auto nested = UsagePolicy::from_json(
      R"({"x":{"version":2,"version":3},"y":[{"confirmation":1}],"x":0,"version":1,"allowed_contexts":[],)"
      R"("max_payload_bytes":0,"confirmation":"background_allowed"})");
  // x repeats at the top level and version repeats inside x, yet the read succeeds, because only
  // repeats of known names at depth 1 count.
  ASSERT_TRUE(nested.has_value()) << nested.error().message();
  EXPECT_EQ(nested->confirmation, Confirmation::BackgroundAllowed);
}

TEST(UsagePolicy, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* message;  // nullptr: any message
  };
  // Two rows sit one past a limit: 4294967296 for the 32-bit version and 18446744073709551616 for
  // the 64-bit payload size. 1.0 is refused too, since it parses as a floating-point number
  // despite its whole value.
  const Case cases[] = {
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1})", "missing field `confirmation`"},
      {R"({"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"})", "missing field `version`"},
      {R"({"version":1,"max_payload_bytes":1,"confirmation":"every_use"})", "missing field `allowed_contexts`"},
      {R"({"version":1,"allowed_contexts":[],"confirmation":"every_use"})", "missing field `max_payload_bytes`"},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use","version":1})",
       "duplicate field `version`"},
      {R"({"version":1,"allowed_contexts":[],"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"})",
       "duplicate field `allowed_contexts`"},
      // Numbers that do not fit their field's width, or are not whole non-negative numbers.
      {R"({"version":4294967296,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":-1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":1.0,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":"1","allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":18446744073709551616,"confirmation":"every_use"})",
       nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":-5,"confirmation":"every_use"})", nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":null,"confirmation":"every_use"})", nullptr},
      // Unknown or mistyped names.
      {R"({"version":1,"allowed_contexts":["Message"],"max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":1,"allowed_contexts":"message","max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":1,"allowed_contexts":[0],"max_payload_bytes":1,"confirmation":"every_use"})", nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"always"})", nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":0})", nullptr},
      // Not a single JSON object.
      {R"([1])", nullptr},
      {R"("policy")", nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use"} {})", nullptr},
      {R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use")", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = UsagePolicy::from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // Malformed text shares one code whatever the cause, so the message is what tells the cases
    // apart.
    EXPECT_EQ(r.error().code(), ErrorCode::Internal) << c.text;
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
  }
}

TEST(UsagePolicy, RefusesOversizedTextBeforeParsing) {
  // Valid JSON, padded with an unknown member past the cap.
  const std::string head = R"({"version":1,"allowed_contexts":[],"max_payload_bytes":1,"confirmation":"every_use","pad":")";
  std::string text(head);
  // The 2 leaves room for the closing quote and brace, which brings the text to exactly the cap.
  text.append(k_max_usage_policy_json_bytes - head.size() - 2, 'a');
  text.append("\"}");
  ASSERT_EQ(text.size(), k_max_usage_policy_json_bytes);
  EXPECT_TRUE(UsagePolicy::from_json(text).has_value());
  // Inserts one letter before the closing quote and brace: the JSON stays valid and only the
  // length, now one over the cap, can cause the refusal.
  text.insert(text.size() - 2, 1, 'a');
  EXPECT_FALSE(UsagePolicy::from_json(text).has_value());
}

TEST(UsagePolicy, SigningCheck) {
  const UsagePolicy message = UsagePolicy::default_for(KeyPurpose::MessageSigning);
  UsagePolicy empty = message;
  empty.allowed_contexts.clear();
  struct Case {
    // Points at message or empty above, which outlive the table.
    const UsagePolicy* policy;
    SigningContext context;
    std::uint64_t payload;
    std::optional<ErrorCode> error;
  };
  const Case cases[] = {
      {&message, SigningContext::Message, 0, std::nullopt},
      {&message, SigningContext::Message, 16777216, std::nullopt},
      {&message, SigningContext::Message, 16777217, ErrorCode::PayloadTooLarge},
      {&message, SigningContext::File, 1, ErrorCode::ContextNotPermitted},
      // The context is checked before the size.
      {&message, SigningContext::File, 16777217, ErrorCode::ContextNotPermitted},
      {&empty, SigningContext::Message, 0, ErrorCode::ContextNotPermitted},
  };
  for (const Case& c : cases) {
    const auto r = c.policy->check_signing(c.context, c.payload);
    ASSERT_EQ(r.has_value(), !c.error.has_value()) << to_wire(c.context) << " " << c.payload;
    if (c.error.has_value()) {
      EXPECT_EQ(r.error(), TarnwellError::of(*c.error));
    }
  }
  // An empty list grants nothing: even a zero-byte payload is refused for every context.
  for (const SigningContext c : all_signing_contexts()) {
    EXPECT_FALSE(empty.check_signing(c, 0).has_value()) << to_wire(c);
  }
  EXPECT_EQ(refusal_reason(ErrorCode::ContextNotPermitted), "usage policy does not permit context");
  EXPECT_EQ(refusal_reason(ErrorCode::PayloadTooLarge), "payload exceeds policy cap");
}

}  // namespace
}  // namespace tarnwell::contracts
