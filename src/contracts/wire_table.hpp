// Lookup over the vocabulary tables: one constexpr row per enum member, in stored order,
// each row carrying the member, its wire name and whatever the vocabulary attaches to it.
// Private to the contracts library.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "tarnwell/contracts/invariant.hpp"

namespace tarnwell::contracts::wire {

// True when row i holds the member whose stored value is i, so that indexing by stored
// value and iterating in member order agree.
template <class Row, std::size_t N>
constexpr bool in_stored_order(const std::array<Row, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].member) != i) {
      return false;
    }
  }
  return true;
}

// The members of a table, in stored order.
template <class Row, std::size_t N>
constexpr auto members(const std::array<Row, N>& table) {
  std::array<decltype(Row::member), N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = table[i].member;
  }
  return out;
}

// The row of `member`. A value outside the table can only come from a cast of damaged
// data, which no caller should have let through.
template <class Row, std::size_t N>
const Row& row_of(const std::array<Row, N>& table, decltype(Row::member) member) {
  const auto index = static_cast<std::size_t>(member);
  TW_INVARIANT(index < N, "enumeration value outside its vocabulary table");
  return table[index];
}

// The member whose name is exactly `name`: case-sensitive, no trimming.
template <class Row, std::size_t N>
std::optional<decltype(Row::member)> parse(const std::array<Row, N>& table, std::string_view name) {
  for (const Row& row : table) {
    if (row.name == name) {
      return row.member;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwell::contracts::wire
