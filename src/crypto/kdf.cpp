/*
 * Turns a passphrase and salt into a 32-byte key with Argon2id, and converts the stored cost
 * record to and from JSON. Parsing and policy are separate: from_json checks only the types and
 * integer ranges of the members, while check decides whether the costs and salt length are
 * acceptable. derive_key runs check first, so refused parameters cost no Argon2 work, then calls
 * argon2id with an empty secret and empty associated data. The record's version is carried through
 * JSON but neither checked nor fed into the derivation.
 */
#include "tarnwell/crypto/kdf.hpp"

#include <array>

#include <fmt/format.h>

#include "argon2id.hpp"
#include "blamka.hpp"
#include "json_record.hpp"
#include "kdf_internal.hpp"
#include "tarnwell/contracts/invariant.hpp"
#include "tarnwell/crypto/secret.hpp"

namespace tarnwell::crypto::kdf {
namespace {

constexpr std::string_view k_argon2id = "argon2id";

}  // namespace

// Applies none of the limits in check; a direct caller is responsible for its own costs.
bool argon2id(const Argon2idInputs& in, std::span<std::uint8_t> out) {
  return argon2::argon2id(in, out, argon2::fastest_kernel());
}

KdfParams KdfParams::recommended() {
  // 131'072 KiB is 128 MiB, between the 64 MiB floor and the 256 MiB ceiling that check enforces.
  return KdfParams{
      .algorithm = std::string(k_argon2id), .version = 1, .m_cost_kib = 131'072, .t_cost = 3, .parallelism = 4};
}

std::string KdfParams::to_json() const {
  std::string out = "{\"algorithm\":";
  // append_string fails only on text that is not valid UTF-8, so a hand-built record with such an
  // algorithm name trips this invariant.
  TW_INVARIANT(json_record::append_string(out, algorithm), "KdfParams serialization cannot fail");
  // In the format string the last two braces stand for one literal brace, which closes the object.
  out += fmt::format(R"(,"version":{},"m_cost_kib":{},"t_cost":{},"parallelism":{}}})", version, m_cost_kib, t_cost,
                     parallelism);
  return out;
}

std::expected<KdfParams, CryptoError> KdfParams::from_json(std::string_view json) {
  using json_record::Kind;
  using json_record::Slot;
  // The order here fixes the indices used below; reordering the slots means changing those too.
  std::array<Slot, 5> slots{Slot("algorithm", Kind::Text), Slot("version", Kind::Uint32),
                            Slot("m_cost_kib", Kind::Uint32), Slot("t_cost", Kind::Uint32),
                            Slot("parallelism", Kind::Uint32)};
  if (auto r = json_record::read(json, slots); !r.has_value()) {
    return std::unexpected(CryptoError::invalid_format("kdf params parse: " + r.error()));
  }
  return KdfParams{.algorithm = std::move(slots[0].text),
                   .version = slots[1].number,
                   .m_cost_kib = slots[2].number,
                   .t_cost = slots[3].number,
                   .parallelism = slots[4].number};
}

std::expected<void, CryptoError> check(const KdfParams& params, std::size_t salt_bytes) {
  const auto refuse = [](std::string text) { return std::unexpected(CryptoError::invalid_parameter(std::move(text))); };
  // An exact, case-sensitive match: "Argon2id" is refused.
  if (params.algorithm != k_argon2id) {
    return refuse("unsupported KDF: " + params.algorithm);
  }
  // Floors before ceilings: a record both too weak and too costly reports the weakness.
  if (params.m_cost_kib < k_min_m_cost_kib) {
    return refuse("argon2 memory cost below production floor (64 MiB)");
  }
  if (params.t_cost < k_min_t_cost) {
    return refuse("argon2 time cost below production floor");
  }
  if (params.parallelism == 0) {
    return refuse("argon2 cost below floor");
  }
  if (params.m_cost_kib > k_max_m_cost_kib) {
    return refuse("argon2 memory cost above safe ceiling (256 MiB)");
  }
  if (params.t_cost > k_max_t_cost || params.parallelism > k_max_parallelism) {
    return refuse("argon2 cost above safe ceiling");
  }
  // Tested last, so a record with 9 passes and a 15-byte salt reports the cost, not the salt.
  if (salt_bytes < k_min_salt_bytes) {
    return refuse("salt too short");
  }
  return {};
}

std::expected<Key32, CryptoError> derive_key(std::span<const std::uint8_t> passphrase,
                                             std::span<const std::uint8_t> salt, const KdfParams& params) {
  if (auto r = check(params, salt.size()); !r.has_value()) {
    return std::unexpected(std::move(r).error());
  }
  std::array<std::uint8_t, 32> out{};
  const bool ok = argon2id(Argon2idInputs{.password = passphrase,
                                          .salt = salt,
                                          .secret = {},
                                          .associated_data = {},
                                          .m_cost_kib = params.m_cost_kib,
                                          .t_cost = params.t_cost,
                                          .lanes = params.parallelism},
                           out);
  if (!ok) {
    // A failed run may have written part of the output, so it is wiped on this path as well.
    secure_zero(out.data(), out.size());
    return std::unexpected(CryptoError::key_derivation());
  }
  // Key32 copies the bytes and wipes its own storage when destroyed; the local array is a second
  // copy that has to be wiped here.
  Key32 key(out);
  secure_zero(out.data(), out.size());
  return key;
}

}  // namespace tarnwell::crypto::kdf
