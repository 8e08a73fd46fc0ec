/*
 * Computes SHA-256 through libsodium, writes bytes as hex, issues and shortens key fingerprints,
 * compares byte strings without stopping at the first difference, and formats UTC times.
 * fingerprint hashes a labelled input and passes the digest to hex; fingerprint_short takes such
 * text, or any other, and cuts it into groups for display. now_rfc3339 reads the clock and leaves
 * range checks and formatting to rfc3339. The functions share only constants and keep no state
 * between calls.
 */
#include "tarnwell/crypto/hash.hpp"

#include <sodium.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "tarnwell/contracts/invariant.hpp"

namespace tarnwell::crypto::hash {
namespace {

// Part of every fingerprint ever issued: never change.
constexpr std::string_view k_fingerprint_label = "tarnwell-fp-v1";
// Written by fingerprint and stripped by fingerprint_short, so both must use the same text. Its 7
// characters and 64 hex digits make a full fingerprint 71 characters long.
constexpr std::string_view k_fingerprint_prefix = "sha256:";

// Length of the UTF-8 sequence that `lead` starts, or 0 when `lead` cannot start one.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters; 80 to
  // BF are continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  // Stops at F4, since higher lead bytes would encode values beyond U+10FFFF.
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte length of the first `count` characters of `text`. A byte that does not begin a
// complete, well-formed sequence counts as one character of its own.
std::size_t prefix_bytes_of_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < count && pos < text.size(); ++chars) {
    const std::size_t len = utf8_sequence_length(static_cast<unsigned char>(text[pos]));
    // The length test must come first: it keeps the loop below from reading past the end when the
    // text stops in the middle of a sequence.
    bool whole = len != 0 && pos + len <= text.size();
    for (std::size_t i = 1; whole && i < len; ++i) {
      whole = is_continuation(static_cast<unsigned char>(text[pos + i]));
    }
    pos += whole ? len : 1;
  }
  return pos;
}

// Unlike prefix_bytes_of_chars, this gives up at the first byte that does not fit. Empty text
// counts as whole.
bool is_whole_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = utf8_sequence_length(static_cast<unsigned char>(text[pos]));
    if (len == 0 || pos + len > text.size()) {
      return false;
    }
    for (std::size_t i = 1; i < len; ++i) {
      if (!is_continuation(static_cast<unsigned char>(text[pos + i]))) {
        return false;
      }
    }
    pos += len;
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_bytes(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  ::crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// Accepts both cases, although hex writes only lower case. Any other character gives -1, which
// callers must test for before using the value as a digit.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string hex(std::span<const std::uint8_t> data) {
  static constexpr std::string_view k_digits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) {
    // High half first: 0xab gives index 10, then 11, and so "ab".
    out.push_back(k_digits[b >> 4]);
    out.push_back(k_digits[b & 0x0F]);
  }
  return out;
}

// The digest covers label, 00, algorithm, 00, key. The zero bytes mark where each text ends, so
// bytes cannot move between algorithm and key and still give the same input, as long as the
// algorithm name holds no zero byte.
std::string fingerprint(std::string_view algorithm, std::span<const std::uint8_t> canonical_public_key) {
  ::crypto_hash_sha256_state state;
  ::crypto_hash_sha256_init(&state);
  const auto update = [&state](std::string_view s) {
    ::crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  constexpr unsigned char zero = 0;
  update(k_fingerprint_label);
  ::crypto_hash_sha256_update(&state, &zero, 1);
  update(algorithm);
  ::crypto_hash_sha256_update(&state, &zero, 1);
  ::crypto_hash_sha256_update(&state, canonical_public_key.data(), canonical_public_key.size());
  std::array<std::uint8_t, 32> digest{};
  ::crypto_hash_sha256_final(&state, digest.data());
  std::string out(k_fingerprint_prefix);
  out += hex(digest);
  return out;
}

std::string fingerprint_short(std::string_view fingerprint) {
  std::string_view rest = fingerprint;
  if (rest.starts_with(k_fingerprint_prefix)) {
    rest.remove_prefix(k_fingerprint_prefix.size());
  }
  // Keeps 16 characters, while the loop below cuts every 4 bytes. The two agree for hex digits;
  // other text can give more than four groups, some of them splitting a character.
  rest = rest.substr(0, prefix_bytes_of_chars(rest, 16));
  std::string out;
  for (std::size_t pos = 0; pos < rest.size(); pos += 4) {
    if (pos != 0) {
      out.push_back(':');
    }
    const std::string_view group = rest.substr(pos, 4);
    // A group that splits a character is dropped, but its colon stays, so the result is valid text
    // and the later groups keep their places.
    if (is_whole_utf8(group)) {
      out += group;
    }
  }
  return out;
}

bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Returns at once on unequal lengths, so timing may reveal the length but not where the contents
  // differ.
  if (a.size() != b.size()) {
    return false;
  }
  std::uint32_t equal = 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // diff lies in 0 to 255. For 0 the subtraction wraps to 0xFFFFFFFF, whose bit 8 is set; for 1
    // to 255 it gives at most 254, whose bit 8 is clear.
    const std::uint32_t diff = static_cast<std::uint32_t>(a[i] ^ b[i]);
    // 1 when diff is 0, else 0, without a branch.
    const std::uint32_t same = ((diff - 1U) >> 8U) & 1U;
    equal &= same;
    // Hides the flag's value from the optimiser so the loop cannot stop early.
    __asm__ __volatile__("" : "+r"(equal));
  }
  return equal == 1;
}

std::int64_t now_unix() {
  const auto now = std::chrono::system_clock::now();
  // floor rounds towards the past, so half a second before 1970 gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
}

std::string now_rfc3339() {
  timespec ts{};
  TW_INVARIANT(::clock_gettime(CLOCK_REALTIME, &ts) == 0, "the system clock cannot be read");
  return rfc3339(static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec));
}

std::string rfc3339(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years four digits can hold.
  constexpr std::int64_t k_first_second = -62'167'219'200;
  constexpr std::int64_t k_last_second = 253'402'300'799;
  // Out-of-range input is a caller's error and stops the program. The year bounds also keep the
  // output at exactly four year digits without a sign.
  TW_INVARIANT(nanoseconds < 1'000'000'000U && unix_seconds >= k_first_second && unix_seconds <= k_last_second,
               "RFC3339 formatting cannot fail");
  using std::chrono::days;
  using std::chrono::seconds;
  const std::chrono::sys_seconds instant{seconds{unix_seconds}};
  // Rounding down keeps the time of day positive before 1970: second -1 falls on 1969-12-31 with
  // 86399 seconds left over, which is 23:59:59.
  const auto day = std::chrono::floor<days>(instant);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<seconds> hms{instant - day};
  const int year = static_cast<int>(ymd.year());
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                hms.seconds().count());
  if (nanoseconds != 0) {
    // Padding to nine digits keeps leading zeros, so 1 becomes 000000001 and 250000000 is trimmed
    // to 25. The loop ends because a nonzero value has a nonzero digit.
    std::string fraction = fmt::format("{:09}", nanoseconds);
    while (fraction.back() == '0') {
      fraction.pop_back();
    }
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

}  // namespace tarnwell::crypto::hash
