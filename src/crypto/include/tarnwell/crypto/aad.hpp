// Associated data that binds a sealed record to the place where it is stored: a fixed
// label and length-prefixed (name, value) pairs, so no two different lists collide.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace tarnwell::crypto::aad {

// A value is any byte string; in practice identifiers and field names.
struct Field {
  std::string_view name;
  std::string_view value;
};

// "tarnwell/1", then for each field in order: u32-le name length, name, u32-le value
// length, value. An empty list gives the label alone. Lengths are reduced to 32 bits.
[[nodiscard]] std::vector<std::uint8_t> context(std::span<const Field> fields);
[[nodiscard]] std::vector<std::uint8_t> context(std::initializer_list<Field> fields);

}  // namespace tarnwell::crypto::aad
