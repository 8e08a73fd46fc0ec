// The floor of verifying many bundles in one process: for each pair of a file and its
// signature bundle, read both, take the signature out of the bundle, and check it over the
// framed message with libsodium directly. No vault, no key lookup, no JSON parser: what is
// left when a command's own work per file is taken away.
//
//   tarnwell_verify_loop <public key hex> <context> <file> <bundle> [<file> <bundle>]...
//
// Exit status 0 when every signature verifies, 1 otherwise.
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2 != 0 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: tarnwell_verify_loop <public key hex> <context> (<file> <bundle>)...\n");
    return 2;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  if (sodium_hex2bin(key.data(), key.size(), argv[1], std::string_view(argv[1]).size(), nullptr, nullptr, nullptr) !=
      0) {
    return 2;
  }
  const std::string header = std::string("tarnwell/sig/v1") + '\0' + argv[2] + '\0';
  constexpr std::string_view k_member = "\"signature_b64\": \"";
  int failures = 0;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string message = header + read_all(argv[i]);
    const std::string bundle = read_all(argv[i + 1]);
    const std::size_t at = bundle.find(k_member);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::size_t length = 0;
    const char* end = nullptr;
    const bool ok = at != std::string::npos &&
                    sodium_base642bin(signature.data(), signature.size(), bundle.data() + at + k_member.size(),
                                      bundle.size() - at - k_member.size(), nullptr, &length, &end,
                                      sodium_base64_VARIANT_ORIGINAL) == 0 &&
                    length == signature.size() &&
                    crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                                message.size(), key.data()) == 0;
    failures += ok ? 0 : 1;
  }
  return failures == 0 ? 0 : 1;
}
