// Text as the reference estimator sees it: UTF-16 code units, lower-cased the way
// JavaScript's String.prototype.toLowerCase does. Buffers holding passphrase text wipe
// themselves whenever they release memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tarnwell::strength {

// Overwrites `size` bytes at `data` with zeros through writes that are never elided.
void wipe(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector rather than a string: a string keeps short text inside itself, out of reach of
// the allocator's wipe.
using Text = std::vector<char16_t, WipingAllocator<char16_t>>;
using TextView = std::u16string_view;

[[nodiscard]] inline TextView view(const Text& text) { return {text.data(), text.size()}; }

// UTF-8 to UTF-16 by the WHATWG decoder: each maximal invalid subsequence becomes U+FFFD.
[[nodiscard]] Text utf16_from_utf8(std::string_view utf8);

// JavaScript lower-casing by code point (surrogate pairs combined, lone surrogates kept),
// including mappings that lengthen the text (U+0130 becomes "i" and U+0307). The one
// context-dependent rule, the final sigma, is not applied: it changes one non-ASCII letter
// into another of the same length, which no frequency-list word contains.
[[nodiscard]] Text to_lower(TextView text);

// The line terminators that a JavaScript regular expression's "." does not match.
[[nodiscard]] constexpr bool is_line_terminator(char16_t c) {
  return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
}

// JavaScript's \s: white space and line terminators.
[[nodiscard]] bool is_js_space(char16_t c);

[[nodiscard]] constexpr bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
[[nodiscard]] constexpr bool is_upper_ascii(char16_t c) { return c >= u'A' && c <= u'Z'; }
[[nodiscard]] constexpr bool is_lower_ascii(char16_t c) { return c >= u'a' && c <= u'z'; }

}  // namespace tarnwell::strength
