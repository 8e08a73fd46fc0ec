// Propagation of std::expected errors: the two macros every layer uses, and map_error
// for converting one layer's error into another's on the way out.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

// Returns the error of `expr` (a std::expected) from the enclosing function.
#define TW_TRY(expr)                                     \
  do {                                                   \
    if (auto tw_r_ = (expr); !tw_r_.has_value()) {       \
      return std::unexpected(std::move(tw_r_).error());  \
    }                                                    \
  } while (false)

#define TW_CONCAT_INNER_(a, b) a##b
#define TW_CONCAT_(a, b) TW_CONCAT_INNER_(a, b)

// Declares `decl` from the value of `expr`, or returns its error. Expands to several
// statements: never use it as an unbraced if-body.
#define TW_TRY_ASSIGN(decl, expr) TW_TRY_ASSIGN_IMPL_(TW_CONCAT_(tw_tmp_, __LINE__), decl, expr)
#define TW_TRY_ASSIGN_IMPL_(tmp, decl, expr)           \
  auto tmp = (expr);                                   \
  if (!tmp.has_value()) {                              \
    return std::unexpected(std::move(tmp).error());    \
  }                                                    \
  decl = *std::move(tmp)

namespace tarnwell::contracts {

// std::expected::transform_error for toolchains whose library lacks the monadic members.
template <class T, class E, class F>
[[nodiscard]] auto map_error(std::expected<T, E>&& r, F&& f)
    -> std::expected<T, std::invoke_result_t<F, E&&>> {
  using G = std::invoke_result_t<F, E&&>;
  if (!r.has_value()) {
    return std::unexpected<G>(std::forward<F>(f)(std::move(r).error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::expected<T, G>(std::in_place, *std::move(r));
  }
}

}  // namespace tarnwell::contracts
