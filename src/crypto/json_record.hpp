// A strict reader for the toolkit's stored JSON records: exactly one object (trailing
// spaces, tabs, line feeds and carriage returns allowed), members in any order, unknown
// members validated and skipped, known members typed, required and never repeated.
// Every fault is described with its position, and faults are found in document order.
// A SecretText member is unescaped straight into zeroing memory, and no description ever
// quotes the document's text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::json_record {

enum class Kind : std::uint8_t {
  Text,        // a JSON string, unescaped into `text`
  SecretText,  // a JSON string, unescaped into `secret` and into no other buffer
  Byte,        // a JSON integer from 0 to 255, into `number`
  Uint32,      // a JSON integer from 0 to 4294967295, into `number`
  Base64,      // a JSON string holding strict base64, decoded into `bytes`
  Object,      // a nested record whose members are `members`
};

// Whether an integer member written "-0" reads as 0 or is refused as out of range. The
// records in use already differ here (the key material version reads it as 0), so each
// slot says which.
enum class NegativeZero : std::uint8_t { Refused, ReadAsZero };

// One expected member. The reader fills the field that matches `kind`.
struct Slot {
  Slot(std::string_view slot_name, Kind slot_kind, std::span<Slot> nested = {})
      : name(slot_name), kind(slot_kind), members(nested) {}
  std::string_view name;
  Kind kind;
  std::span<Slot> members;                           // Object only
  NegativeZero negative_zero = NegativeZero::Refused;  // Byte and Uint32 only
  bool seen = false;
  std::string text;
  SecretBytes secret;
  std::uint32_t number = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads `document` into `slots`. On failure returns a description such as
// `missing member "ct" at line 1, column 30` or
// `invalid base64: invalid symbol at 4 in member "ct" at line 1, column 20`; it names
// members and positions only. Slots filled before a fault keep their values (a
// SecretText is wiped when its slot is destroyed).
[[nodiscard]] std::expected<void, std::string> read(std::string_view document, std::span<Slot> slots);

// Appends `text` to `out` as a JSON string literal. Returns false, leaving `out` in an
// unspecified state, when `text` is not valid UTF-8.
[[nodiscard]] bool append_string(std::string& out, std::string_view text);

}  // namespace tarnwell::crypto::json_record
