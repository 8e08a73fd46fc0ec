// The file of `keys import`: an encrypted package, PKCS#8 PEM or DER, read for a signing
// and for an agreement purpose. The package is read as far as its passphrase would take
// over: the derivation costs a second at least and proves nothing about the reader.
#include "fuzz_support.hpp"
#include "import_reader.hpp"
#include "key_package.hpp"
#include "tarnwell/crypto/kdf.hpp"

namespace contracts = tarnwell::contracts;
namespace core = tarnwell::core;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  for (const contracts::KeyPurpose purpose : {contracts::KeyPurpose::MessageSigning, contracts::KeyPurpose::KeyAgreement}) {
    const auto material = core::read_import(input, std::nullopt, purpose);
    if (material.has_value()) {
      if (const auto signing = material->as_signing(); signing.has_value()) {
        TW_FUZZ_EXPECT(signing->get().self_test().has_value());
      }
    } else {
      TW_FUZZ_EXPECT(material.error().code() == contracts::ErrorCode::ImportInvalid);
    }
  }
  const auto envelope = core::package::read_envelope(input, core::package::PassphraseSupplied::Yes);
  if (envelope.has_value() && envelope->has_value()) {
    static_cast<void>(tarnwell::crypto::kdf::check((*envelope)->params, (*envelope)->salt.size()));
  }
  return 0;
}
