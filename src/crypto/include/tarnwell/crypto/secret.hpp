// Memory for secrets: a zeroing routine the optimiser cannot remove, and SecretBytes, a
// byte vector whose storage is wiped every time it is released (growth included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace tarnwell::crypto {

// Overwrites `size` bytes at `data` with zeros through writes that are never elided.
void secure_zero(void* data, std::size_t size) noexcept;

template <class T>
struct ZeroingAllocator {
  static_assert(std::is_integral_v<T>, "only plain bytes are wiped on release");
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

// Private key bytes, their encodings, passphrases: anything that must not outlive its use.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

[[nodiscard]] inline std::span<const std::uint8_t> as_span(const SecretBytes& s) { return {s.data(), s.size()}; }

}  // namespace tarnwell::crypto
