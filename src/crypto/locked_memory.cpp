#include "tarnwell/crypto/locked_memory.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tarnwell/contracts/invariant.hpp"

namespace tarnwell::crypto {

LockedBlock LockedBlock::allocate(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
  // Anonymous pages arrive zeroed and belong to this block alone.
  void* data = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) {
    contracts::fatal("out of memory for secret keys");
  }
  // sodium_mlock also marks the pages to be left out of core dumps, and does so even when
  // the lock itself is refused.
  const bool locked = ::sodium_mlock(data, rounded) == 0;
  return {data, rounded, locked};
}

LockedBlock& LockedBlock::operator=(LockedBlock&& other) noexcept {
  if (this != &other) {
    release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = other.m_size;
    m_locked = other.m_locked;
  }
  return *this;
}

LockedBlock::~LockedBlock() { release(); }

void LockedBlock::release() noexcept {
  if (m_data == nullptr) {
    return;
  }
  if (m_locked) {
    ::sodium_munlock(m_data, m_size);  // zeroes before it unlocks
  } else {
    ::sodium_memzero(m_data, m_size);
  }
  ::munmap(m_data, m_size);
  m_data = nullptr;
}

}  // namespace tarnwell::crypto
