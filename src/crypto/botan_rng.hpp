// A Botan random generator that draws every byte from the operating system's source, so
// that Botan code (ECDSA blinding, key construction) uses no generator with its own seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <botan/rng.h>

namespace tarnwell::crypto {

class OsRng final : public Botan::RandomNumberGenerator {
 public:
  void randomize(std::uint8_t output[], std::size_t length) override;
  // The operating system's source takes no caller input.
  bool accepts_input() const override { return false; }
  void add_entropy(const std::uint8_t[], std::size_t) override {}
  std::string name() const override { return "tarnwell-os"; }
  void clear() override {}
  bool is_seeded() const override { return true; }
};

}  // namespace tarnwell::crypto
