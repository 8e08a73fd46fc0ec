/*
 * Tests the event hash and the chain check. make_chain builds linked events that own their bytes,
 * verify passes views of them to verify_chain, and expect_broken compares both the sequence number
 * and the reason of a refusal. The tampering cases start from a good chain and change one thing in
 * it.
 */
#include "tarnwell/audit/chain.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarnwell/crypto/hash.hpp"

namespace tarnwell::audit {
namespace {

struct StoredEvent {
  std::int64_t seq;
  std::int64_t ts;
  std::string vault_id;
  std::string event_type;
  std::string details;
  std::vector<std::uint8_t> prev_hash;
  std::vector<std::uint8_t> hash;

  // The view's prev_hash is a span into this event's vector, so the event must outlive the view.
  [[nodiscard]] EventView view() const { return {seq, ts, vault_id, event_type, details, prev_hash, hash}; }
};

// A correctly linked chain with the given sequence numbers.
std::vector<StoredEvent> make_chain(const std::vector<std::int64_t>& seqs) {
  std::vector<StoredEvent> events;
  // The first event links to the genesis hash, which verify_chain expects where there is no
  // earlier event.
  Hash prev = k_genesis_hash;
  for (const std::int64_t seq : seqs) {
    StoredEvent e{seq, 1700000000 + seq, "vlt_0", "signed", R"({"n":)" + std::to_string(seq) + "}", {}, {}};
    e.prev_hash.assign(prev.begin(), prev.end());
    // From here prev is this event's hash, which the next round stores as its prev_hash.
    prev = event_hash(prev, e.seq, e.ts, e.vault_id, e.event_type, e.details);
    e.hash.assign(prev.begin(), prev.end());
    events.push_back(std::move(e));
  }
  return events;
}

std::expected<ChainSummary, AuditError> verify(const std::vector<StoredEvent>& events) {
  std::vector<EventView> views;
  for (const StoredEvent& e : events) {
    views.push_back(e.view());
  }
  return verify_chain(views);
}

void expect_broken(const std::vector<StoredEvent>& events, std::int64_t seq, const std::string& reason) {
  const auto r = verify(events);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AuditError::broken(seq, reason));
}

// The first six variants change one input each. In the last one, type and details joined together
// read the same as in the base, so only the length prefixes tell the two apart.
TEST(EventHash, DependsOnEveryFieldAndOnTheLengthPrefixes) {
  Hash prev{};
  prev[0] = 1;
  const Hash base = event_hash(prev, 7, 1700000000, "vlt_0", "signed", R"({"a":1})");
  Hash other_prev = prev;
  other_prev[31] = 9;
  const Hash variants[] = {
      event_hash(other_prev, 7, 1700000000, "vlt_0", "signed", R"({"a":1})"),
      event_hash(prev, 8, 1700000000, "vlt_0", "signed", R"({"a":1})"),
      event_hash(prev, 7, 1700000001, "vlt_0", "signed", R"({"a":1})"),
      event_hash(prev, 7, 1700000000, "vlt_1", "signed", R"({"a":1})"),
      event_hash(prev, 7, 1700000000, "vlt_0", "signet", R"({"a":1})"),
      event_hash(prev, 7, 1700000000, "vlt_0", "signed", R"({"a":2})"),
      // The last character of the type moved to the front of the details.
      event_hash(prev, 7, 1700000000, "vlt_0", "signe", R"(d{"a":1})"),
  };
  for (const Hash& v : variants) {
    EXPECT_NE(v, base);
  }
}

TEST(EventHash, AgreesWithB3sumOverTheExactInput) {
  if (std::system("command -v b3sum > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "b3sum is not installed; independent BLAKE3 check skipped";
  }
  Hash prev{};
  prev.fill(0xab);
  const std::string vault = "vlt_0";
  const std::string type = "vault_created";
  const std::string details = R"({"format_version":1})";
  std::string input = "tarnwell-audit-v1";
  // Appends the most significant byte first: 3 becomes seven zero bytes and then 0x03.
  auto be64 = [&](std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
      input.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
  };
  be64(3);
  be64(1700000000);
  // Only the texts get a length in front; the label, the numbers and the previous hash have fixed
  // sizes.
  be64(vault.size());
  input += vault;
  be64(type.size());
  input += type;
  be64(details.size());
  input += details;
  input.append(prev.begin(), prev.end());

  // The process id keeps test runs at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("tarnwell-audit-b3-" + std::to_string(::getpid()));
  // The unnamed stream is closed at the end of this statement, so the bytes are written out before
  // b3sum reads the file.
  std::ofstream(path, std::ios::binary) << input;
  const std::string cmd = "b3sum --no-names " + path.string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[128] = {};
  ASSERT_NE(std::fgets(out, sizeof out, pipe), nullptr);
  ::pclose(pipe);
  std::filesystem::remove(path);

  const Hash ours = event_hash(prev, 3, 1700000000, vault, type, details);
  // 32 bytes make 64 hex digits; the rest of the line, its newline included, is left out.
  EXPECT_EQ(crypto::hash::hex(ours), std::string(out, 64));
}

TEST(VerifyChain, SummarisesAWellLinkedRun) {
  const auto empty = verify({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, ChainSummary{});

  const auto chain = make_chain({1, 2, 5});  // gaps are allowed
  const auto r = verify(chain);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->count, 3U);
  EXPECT_EQ(r->last_seq, 5);
  ASSERT_TRUE(r->head.has_value());
  EXPECT_TRUE(std::ranges::equal(*r->head, chain.back().hash));
}

TEST(VerifyChain, NamesTheFirstEventThatFails) {
  auto chain = make_chain({1, 2, 3});
  auto deleted_middle = chain;
  // Event 3 still holds the hash of event 2, but is now compared with that of event 1.
  deleted_middle.erase(deleted_middle.begin() + 1);
  expect_broken(deleted_middle, 3, "prev_hash does not link to prior event");

  auto deleted_first = chain;
  // Event 2 now comes first and is held against the genesis hash.
  deleted_first.erase(deleted_first.begin());
  expect_broken(deleted_first, 2, "prev_hash does not link to prior event");

  // make_chain links and hashes the repeated number correctly, so the order is the only fault.
  auto duplicate = make_chain({1, 2, 2});
  expect_broken(duplicate, 2, "sequence not strictly increasing");

  auto short_hash = chain;
  // The lengths 31 and 32 already differ, and event 2 fails on its own hash before event 3's link
  // is looked at.
  short_hash[1].hash.pop_back();
  expect_broken(short_hash, 2, "stored hash does not match recomputed hash");

  auto edited = chain;
  edited[1].details = R"({"n":99})";
  expect_broken(edited, 2, "stored hash does not match recomputed hash");

  auto reordered = chain;
  // Event 3 after event 1 still rises in number, so the order check passes and the link is what
  // fails.
  std::swap(reordered[1], reordered[2]);
  expect_broken(reordered, 3, "prev_hash does not link to prior event");
}

}  // namespace
}  // namespace tarnwell::audit
