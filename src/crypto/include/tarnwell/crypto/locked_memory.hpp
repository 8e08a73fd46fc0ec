// Memory for long-lived secrets (an unlocked vault's keys): whole pages of their own, kept
// out of core dumps and, where RLIMIT_MEMLOCK allows, locked out of swap. A limit too small
// to lock them is not an error: the pages are then ordinary memory, still wiped on release.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace tarnwell::crypto {

// `size` zeroed bytes on pages that no other allocation shares, so that unlocking one block
// never unlocks another's page. Move-only; the bytes are zeroed and the pages returned when
// the block is dropped. Running out of memory is a defect and stops the process.
class LockedBlock final {
 public:
  [[nodiscard]] static LockedBlock allocate(std::size_t size);
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  LockedBlock(LockedBlock&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)), m_size(other.m_size), m_locked(other.m_locked) {}
  LockedBlock& operator=(LockedBlock&& other) noexcept;
  ~LockedBlock();

  [[nodiscard]] void* data() const { return m_data; }
  // True when the pages are locked into memory.
  [[nodiscard]] bool locked() const { return m_locked; }

 private:
  LockedBlock(void* data, std::size_t size, bool locked) : m_data(data), m_size(size), m_locked(locked) {}
  void release() noexcept;

  void* m_data;
  std::size_t m_size;
  bool m_locked;
};

// One object of type T living in a LockedBlock of its own. Moving a Locked moves the
// pointer, never the object, so its bytes are not copied out of the block.
template <class T>
class Locked final {
 public:
  template <class... Args>
  [[nodiscard]] static Locked make(Args&&... args) {
    LockedBlock block = LockedBlock::allocate(sizeof(T));
    static_assert(alignof(T) <= alignof(std::max_align_t), "pages are aligned for any ordinary type");
    T* object = std::construct_at(static_cast<T*>(block.data()), std::forward<Args>(args)...);
    return Locked(std::move(block), object);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  Locked(Locked&& other) noexcept
      : m_block(std::move(other.m_block)), m_object(std::exchange(other.m_object, nullptr)) {}
  Locked& operator=(Locked&& other) noexcept {
    if (this != &other) {
      destroy();
      m_block = std::move(other.m_block);
      m_object = std::exchange(other.m_object, nullptr);
    }
    return *this;
  }
  ~Locked() { destroy(); }

  [[nodiscard]] T& operator*() const { return *m_object; }
  [[nodiscard]] T* operator->() const { return m_object; }
  [[nodiscard]] bool locked() const { return m_block.locked(); }

 private:
  Locked(LockedBlock block, T* object) : m_block(std::move(block)), m_object(object) {}
  // The object goes first, so that its own destructor still runs on locked pages.
  void destroy() noexcept {
    if (m_object != nullptr) {
      std::destroy_at(m_object);
      m_object = nullptr;
    }
  }

  LockedBlock m_block;
  T* m_object;
};

}  // namespace tarnwell::crypto
