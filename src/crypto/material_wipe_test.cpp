// Reading a key material record must leave no copy of the priv text in freed heap memory.
// This binary's global operator delete looks, while a test asks it to, for a piece of that
// text in every block that is released; memory released through SecretBytes is zeroed
// first and so never matches. AddressSanitizer keeps its own operator new and delete, so
// under it the check is not built.
#include "tarnwell/crypto/material.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwell/crypto/base64.hpp"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define TW_WATCH_FREED_MEMORY 1
#include <malloc.h>
#endif

namespace {

// The text looked for while armed, and whether a released block held it.
std::string_view g_watched;
bool g_found = false;

}  // namespace

#ifdef TW_WATCH_FREED_MEMORY
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

namespace {
void release(void* p) noexcept {
  if (p != nullptr && !g_watched.empty()) {
    const std::string_view block(static_cast<const char*>(p), ::malloc_usable_size(p));
    g_found = g_found || block.find(g_watched) != std::string_view::npos;
  }
  std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { release(p); }
#endif

namespace tarnwell::crypto::material {
namespace {

// Reads `json` and reports whether a freed block held `watched` meanwhile.
bool leaves_freed_copy(const std::string& json, std::string_view watched) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  g_found = false;
  g_watched = watched;
  { std::ignore = KeyMaterial::from_bytes(bytes); }
  g_watched = {};
  return g_found;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += "\\u00";
    out += "0123456789abcdef"[static_cast<unsigned char>(c) >> 4];
    out += "0123456789abcdef"[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

TEST(KeyMaterialWipe, ReadingLeavesNoCopyOfThePrivTextInFreedMemory) {
#ifndef TW_WATCH_FREED_MEMORY
  GTEST_SKIP() << "freed memory is only watched in glibc builds without AddressSanitizer";
#endif
  // Long enough that no std::string would keep it in its inline buffer.
  const std::string priv = base64::encode(std::vector<std::uint8_t>(32, 0x5a));
  const std::string_view watched = std::string_view(priv).substr(0, 16);
  const std::string p256 = base64::encode(std::vector<std::uint8_t>(138, 0x5a));
  struct Case {
    std::string what;
    std::string json;
  };
  const std::vector<Case> cases{
      {"read", R"({"v":1,"alg":"x25519","priv":")" + priv + R"("})"},
      {"read through escapes", R"({"v":1,"alg":"x25519","priv":")" + escaped(priv) + R"("})"},
      {"fault inside priv", R"({"v":1,"alg":"x25519","priv":")" + escaped(priv) + R"(\q"})"},
      {"fault after priv", R"({"v":1,"alg":"x25519","priv":")" + escaped(priv) + R"(","x":tru})"},
      {"unknown version", R"({"v":2,"alg":"x25519","priv":")" + escaped(priv) + R"("})"},
      {"unknown algorithm", R"({"v":1,"alg":"x448","priv":")" + escaped(priv) + R"("})"},
      {"broken base64", R"({"v":1,"alg":"x25519","priv":")" + escaped(priv) + R"(\u0021"})"},
      {"key refused", R"({"v":1,"alg":"ecdh_p256","priv":")" + escaped(p256) + R"("})"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(leaves_freed_copy(c.json, c.what == "key refused" ? std::string_view(p256).substr(0, 16) : watched))
        << c.what;
  }

  // The watch itself works: a plain string holding the text is seen when it is freed.
  g_found = false;
  g_watched = watched;
  {
    const std::string copy(priv);
    asm volatile("" : : "r"(copy.data()) : "memory");  // keep the allocation
  }
  g_watched = {};
  EXPECT_TRUE(g_found);
}

// The decoded private key too, on the way in and on the way out, for every algorithm.
TEST(KeyMaterialWipe, WritingAndReadingLeaveNoCopyOfThePrivateKeyInFreedMemory) {
#ifndef TW_WATCH_FREED_MEMORY
  GTEST_SKIP() << "freed memory is only watched in glibc builds without AddressSanitizer";
#endif
  for (const KeyAlgorithm algorithm :
       {KeyAlgorithm::Ed25519, KeyAlgorithm::EcdsaP256, KeyAlgorithm::X25519, KeyAlgorithm::EcdhP256}) {
    const auto material = KeyMaterial::generate(algorithm);
    ASSERT_TRUE(material.has_value());
    const auto json = material->to_bytes();
    ASSERT_TRUE(json.has_value());
    const std::string text(json->begin(), json->end());
    const std::size_t begin = text.find(R"("priv":")") + 8;
    const auto priv = base64::decode(std::string_view(text).substr(begin, text.size() - begin - 2));
    ASSERT_TRUE(priv.has_value());
    // Where the secret scalar or seed sits in the private encoding of each algorithm.
    const std::size_t secret_at = algorithm == KeyAlgorithm::X25519 ? 0 : algorithm == KeyAlgorithm::Ed25519 ? 16 : 36;
    if (secret_at != 0) {  // the OCTET STRING of 32 bytes that holds it
      ASSERT_EQ((*priv)[secret_at - 2], 0x04);
      ASSERT_EQ((*priv)[secret_at - 1], 0x20);
    }
    const std::string secret(priv->begin() + static_cast<std::ptrdiff_t>(secret_at),
                             priv->begin() + static_cast<std::ptrdiff_t>(secret_at + 16));

    g_found = false;
    g_watched = secret;
    { std::ignore = material->to_bytes(); }
    { std::ignore = KeyMaterial::from_bytes(as_span(*json)); }
    g_watched = {};
    EXPECT_FALSE(g_found) << algorithm_name(algorithm);
  }
}

}  // namespace
}  // namespace tarnwell::crypto::material
