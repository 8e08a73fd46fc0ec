/*
 * Pins the observable behaviour of the lifecycle rules, domain names and id format. Legal and
 * illegal transitions share one table, the refusal's code, message and hint are compared exactly,
 * and each domain is sent through to_wire and parse_domain and back.
 */
#include "tarnwell/contracts/vault_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>

namespace tarnwell::contracts {
namespace {

TEST(VaultState, TransitionTable) {
  using enum VaultState;
  struct Case {
    VaultState from;
    VaultState to;
    bool ok;
  };
  // Refused pairs sit beside allowed ones to pin direction and shortcuts: Locked may go to
  // Unlocking but not straight to Unlocked, and Unlocked must pass through Locking to reach
  // Locked.
  const Case cases[] = {
      {Uninitialised, Creating, true}, {Locked, Creating, false},      {Locked, Unlocking, true},
      {Unlocked, Unlocking, false},    {Creating, Unlocked, true},     {Unlocking, Unlocked, true},
      {Recovering, Unlocked, true},    {Locked, Unlocked, false},      {Unlocked, Locking, true},
      {Unlocking, Locking, false},     {Unlocking, Locked, true},      {Locking, Locked, true},
      {Error, Locked, true},           {Unlocked, Locked, false},      {Creating, Error, true},
      {Locked, Error, true},           {Locked, Migrating, false},     {Locked, Uninitialised, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_transition(c.from, c.to).has_value(), c.ok) << to_wire(c.from) << " -> " << to_wire(c.to);
  }
}

TEST(VaultState, RefusedTransitionNamesBothStates) {
  const auto r = check_transition(VaultState::Unlocked, VaultState::Unlocking);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::InvalidStateTransition);
  EXPECT_EQ(r.error().message(), "illegal vault state transition Unlocked -> Unlocking");
  // check_transition supplies only a code and a message, so this hint comes from the error type.
  EXPECT_EQ(r.error().hint(), "Report this sequence; the vault refused an illegal lifecycle jump.");
}

TEST(Domain, ParseIsExact) {
  EXPECT_EQ(parse_domain("audit_details"), Domain::AuditDetails);
  // Near misses in case, separator and trailing blank, plus empty text: parsing neither trims nor
  // normalises.
  for (const char* bad : {"Audit_details", "audit-details", "audit_details ", "", "auditdetails"}) {
    EXPECT_FALSE(parse_domain(bad).has_value()) << bad;
  }
  for (const Domain d : all_domains()) {
    EXPECT_EQ(parse_domain(to_wire(d)), d);
  }
  // The round trip above would still pass if members and names were reordered together; these two
  // lines pin both ends of the order.
  EXPECT_EQ(to_wire(all_domains()[0]), "private_keys");
  EXPECT_EQ(to_wire(all_domains()[9]), "search_index");
}

TEST(FormatId, PrefixUnderscoreAndLowerHex) {
  std::array<std::uint8_t, 16> bytes{};
  // Bytes 0 to 15 show that each small value keeps its leading zero; the 0xff fill below exercises
  // the high nibble.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  EXPECT_EQ(format_id("key", bytes), "key_000102030405060708090a0b0c0d0e0f");
  bytes.fill(0xff);
  EXPECT_EQ(format_id("vlt", bytes), "vlt_ffffffffffffffffffffffffffffffff");
}

}  // namespace
}  // namespace tarnwell::contracts
