// Keys in and out of a vault: public export, the encrypted key package (checked against
// libsodium and libargon2 directly), and import from packages, PEM, DER and the openssl
// command. Every package export or import costs one Argon2id derivation at the
// recommended parameters, so the suites share one package.
#include <gtest/gtest.h>

#include <argon2.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "key_package.hpp"
#include "tarnwell/crypto/base64.hpp"
#include "tarnwell/crypto/pem.hpp"
#include "hand_built.hpp"
#include "vault_fixture.hpp"

namespace tarnwell::core {
namespace {

using testing::associated_data;
using testing::sodium_base64;
using contracts::Algorithm;
using contracts::ErrorCode;
using contracts::ExportPolicy;
using contracts::KeyPurpose;
using crypto::material::KeyMaterial;
namespace rows = storage::rows;
namespace fs = std::filesystem;

constexpr std::string_view k_export_passphrase = "amber walrus tangent lighthouse 42";
constexpr std::string_view k_integrity_failed = "package integrity check failed \u2014 wrong passphrase or tampered file";
constexpr std::string_view k_not_supported =
    "not a supported key format (PKCS#8 Ed25519/P-256, or a Tarnwell encrypted package; X25519 imports arrive via "
    "package only)";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

ImportRequest import_of(std::span<const std::uint8_t> bytes, KeyPurpose purpose,
                        std::optional<std::string_view> passphrase = std::nullopt) {
  return ImportRequest{.bytes = bytes,
                       .package_passphrase = passphrase,
                       .label = "imported",
                       .purpose = purpose,
                       .export_policy = ExportPolicy::EncryptedOnly};
}

KeyView generate(Vault& vault, KeyPurpose purpose, Algorithm algorithm, ExportPolicy policy) {
  auto view = vault.generate_key(
      GenerateRequest{.label = "k", .purpose = purpose, .algorithm = algorithm, .export_policy = policy});
  EXPECT_TRUE(view.has_value()) << view.error().message();
  return *view;
}

// The PKCS#8 DER of a fresh signing key of `algorithm`.
crypto::SecretBytes fresh_pkcs8(crypto::KeyAlgorithm algorithm) {
  auto material = KeyMaterial::generate(algorithm);
  EXPECT_TRUE(material.has_value());
  return material->as_signing()->get().to_pkcs8_der().value();
}

void expect_error(const auto& result, ErrorCode code, std::string_view message) {
  ASSERT_FALSE(result.has_value()) << message;
  EXPECT_EQ(contracts::code_name(result.error().code()), contracts::code_name(code)) << message;
  EXPECT_EQ(result.error().message(), message);
}

// The newest event of `type` in the file at `path`, or nothing.
std::optional<rows::AuditEventRow> newest_event(const fs::path& path, std::string_view type) {
  auto store = storage::Store::open(path);
  const std::string vault_id = rows::get_vault(store->connection())->value().id;
  std::vector<rows::AuditEventRow> events = rows::list_audit_events(store->connection(), vault_id, 0).value();
  std::optional<rows::AuditEventRow> found;
  for (rows::AuditEventRow& e : events) {
    if (e.event_type == type) {
      found = std::move(e);
    }
  }
  return found;
}

std::size_t key_count(const fs::path& path) {
  auto store = storage::Store::open(path);
  const std::string vault_id = rows::get_vault(store->connection())->value().id;
  return rows::list_key_records(store->connection(), vault_id)->size();
}

// --- Public export and the gates of private export ---

class ExportTest : public testing::VaultFixture {};

TEST_F(ExportTest, PublicKeysAsBase64OrPemWithoutUnlocking) {
  KeyView ed;
  KeyView x;
  {
    Vault vault = unlocked_vault();
    ed = generate(vault, KeyPurpose::MessageSigning, Algorithm::Ed25519, ExportPolicy::NonExportable);
    x = generate(vault, KeyPurpose::KeyAgreement, Algorithm::X25519, ExportPolicy::NonExportable);
  }
  Vault vault = open_vault();
  const auto public_key_of = [&](const std::string& id) {
    const storage::Store store = reader();
    return rows::get_key_record(store.connection(), VaultSeam::row(vault).id, id)->value().public_key;
  };

  const auto b64 = vault.export_public(KeyRef::id(ed.id), PublicKeyFormat::Base64);
  ASSERT_TRUE(b64.has_value()) << b64.error().message();
  EXPECT_EQ(*b64, crypto::base64::encode(public_key_of(ed.id)));  // one line, no line feed
  EXPECT_EQ(newest_event(m_path, "public_key_exported")->details,
            R"({"format":"base64","key_id":")" + ed.id + R"("})");

  const auto pem = vault.export_public(KeyRef::parse(ed.fingerprint).value(), PublicKeyFormat::Pem);
  ASSERT_TRUE(pem.has_value()) << pem.error().message();
  EXPECT_EQ(*pem, "-----BEGIN PUBLIC KEY-----\n" + *b64 + "\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(newest_event(m_path, "public_key_exported")->details, R"({"format":"pem","key_id":")" + ed.id + R"("})");

  const auto raw = vault.export_public(KeyRef::id(x.id), PublicKeyFormat::Base64);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), 44U);
  expect_error(vault.export_public(KeyRef::id(x.id), PublicKeyFormat::Pem), ErrorCode::AlgorithmUnsupported,
               "X25519 public keys have no SPKI form in this build \u2014 export raw (base64)");
}

TEST_F(ExportTest, PrivateExportGatesComeBeforeTheMaterial) {
  Vault vault = unlocked_vault();
  const KeyView closed = generate(vault, KeyPurpose::FileSigning, Algorithm::Ed25519, ExportPolicy::NonExportable);
  const KeyView open = generate(vault, KeyPurpose::FileSigning, Algorithm::Ed25519, ExportPolicy::EncryptedOnly);
  // Material that could not be loaded: a gate that reached it would fail differently.
  sql("UPDATE key_records SET pkek_wrapped = X'00'");

  expect_error(vault.export_private_encrypted(KeyRef::id(closed.id), k_export_passphrase), ErrorCode::ExportForbidden,
               "export policy 'non_exportable' forbids private export");
  EXPECT_EQ(newest_event(m_path, "private_export_denied")->details,
            R"({"key_id":")" + closed.id + R"(","policy":"non_exportable"})");

  ASSERT_EQ(passphrase_score("correcthorse"), 2);
  expect_error(vault.export_private_encrypted(KeyRef::id(open.id), "correcthorse"), ErrorCode::WeakPassphrase,
               "export passphrase is too guessable (zxcvbn score < 3)");
  EXPECT_FALSE(newest_event(m_path, "private_key_exported").has_value());

  ASSERT_TRUE(vault.lock().has_value());
  const auto locked = vault.export_private_encrypted(KeyRef::id(open.id), k_export_passphrase);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code(), ErrorCode::VaultLocked);
}

// --- The encrypted key package ---

class PackageTest : public ::testing::Test {
 protected:
  // One vault with one exportable key, exported once for the whole suite.
  static void SetUpTestSuite() {
    ASSERT_GE(::sodium_init(), 0);
    s_dir = fs::temp_directory_path() / ("tarnwell-core-package-" + std::to_string(::getpid()));
    fs::remove_all(s_dir);
    fs::create_directories(s_dir);
    s_vault = s_dir / "vault.db";
    fs::copy_file(testing::template_vault(), s_vault);
    Vault vault = unlocked();
    s_key = generate(vault, KeyPurpose::MessageSigning, Algorithm::EcdsaP256, ExportPolicy::EncryptedOnly);
    s_before_export = std::time(nullptr);
    auto package = vault.export_private_encrypted(KeyRef::id(s_key.id), k_export_passphrase);
    ASSERT_TRUE(package.has_value()) << package.error().message();
    s_package = *package;
  }
  static void TearDownTestSuite() { fs::remove_all(s_dir); }

  static Vault unlocked() {
    auto store = storage::Store::open(s_vault);
    auto vault = Vault::open(std::move(*store));
    EXPECT_TRUE(vault->unlock(testing::k_test_passphrase).has_value());
    return std::move(*vault);
  }

  static inline fs::path s_dir;
  static inline fs::path s_vault;
  static inline KeyView s_key;
  static inline std::int64_t s_before_export = 0;
  static inline std::string s_package;
};

// Names in ascending order at every level of the document.
void expect_sorted(const nlohmann::ordered_json& object) {
  std::string previous;
  for (const auto& [name, value] : object.items()) {
    EXPECT_LT(previous, name);
    previous = name;
    if (value.is_object()) {
      expect_sorted(value);
    }
  }
}

TEST_F(PackageTest, LayoutIsSortedPrettyJsonThatOpensWithTheStandardPrimitives) {
  const auto doc = nlohmann::ordered_json::parse(s_package);
  EXPECT_EQ(s_package, doc.dump(2));
  expect_sorted(doc);
  std::vector<std::string> names;
  for (const auto& [name, value] : doc.items()) {
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alg", "created_at", "fingerprint", "format", "kdf", "purpose", "salt",
                                             "sealed", "v"}));
  EXPECT_EQ(doc["alg"], "ecdsa_p256");
  EXPECT_EQ(doc["fingerprint"], s_key.fingerprint);
  EXPECT_EQ(doc["format"], "tarnwell-encrypted-key");
  EXPECT_EQ(doc["purpose"], "message_signing");
  EXPECT_EQ(doc["v"], 1);
  EXPECT_GE(doc["created_at"].get<std::int64_t>(), s_before_export);
  EXPECT_EQ(doc["kdf"].dump(),
            R"({"algorithm":"argon2id","m_cost_kib":131072,"parallelism":4,"t_cost":3,"version":1})");
  EXPECT_EQ(newest_event(s_vault, "private_key_exported")->details,
            R"({"format":"tarnwell-encrypted-key-v1","key_id":")" + s_key.id + R"("})");

  const std::vector<std::uint8_t> salt = sodium_base64(doc["salt"].get<std::string>());
  ASSERT_EQ(salt.size(), 32U);
  std::vector<std::uint8_t> key(32);
  ASSERT_EQ(::argon2id_hash_raw(3, 131072, 4, k_export_passphrase.data(), k_export_passphrase.size(), salt.data(),
                                salt.size(), key.data(), key.size()),
            ARGON2_OK);
  ASSERT_EQ(doc["sealed"]["v"], 1);
  const std::vector<std::uint8_t> nonce = sodium_base64(doc["sealed"]["n"].get<std::string>());
  const std::vector<std::uint8_t> ct = sodium_base64(doc["sealed"]["ct"].get<std::string>());
  ASSERT_EQ(nonce.size(), crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  const std::vector<std::uint8_t> ad =
      associated_data({{"export", "tarnwell-key-v1"}, {"alg", "ecdsa_p256"}, {"purpose", "message_signing"}});
  std::vector<std::uint8_t> plain(ct.size());
  unsigned long long len = 0;
  ASSERT_EQ(::crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &len, nullptr, ct.data(), ct.size(), ad.data(),
                                                         ad.size(), nonce.data(), key.data()),
            0);
  plain.resize(len);
  const auto record = nlohmann::json::parse(plain);
  EXPECT_EQ(record["alg"], "ecdsa_p256");
  EXPECT_EQ(sodium_base64(record["priv"]).size(), 138U);
  const auto material = KeyMaterial::from_bytes(plain);
  ASSERT_TRUE(material.has_value());
  EXPECT_EQ(material->public_key().fingerprint(), s_key.fingerprint);
}

TEST_F(PackageTest, ImportsIntoAnotherVaultOnceAndNeverTwiceIntoItsOwn) {
  const fs::path second = s_dir / "second.db";
  auto created = Vault::create(std::move(*storage::Store::open(second)), testing::k_test_passphrase,
                               testing::floor_options());
  ASSERT_TRUE(created.has_value()) << created.error().message();
  const auto imported =
      created->import_private(import_of(bytes_of(s_package), KeyPurpose::MessageSigning, k_export_passphrase));
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  EXPECT_EQ(imported->fingerprint, s_key.fingerprint);
  EXPECT_EQ(imported->algorithm, Algorithm::EcdsaP256);
  EXPECT_EQ(imported->origin, contracts::KeyOrigin::Imported);
  EXPECT_EQ(imported->export_policy, ExportPolicy::EncryptedOnly);
  EXPECT_EQ(imported->label, "imported");
  EXPECT_EQ(newest_event(second, "key_imported")->details,
            R"({"algorithm":"ecdsa_p256","fingerprint":")" + s_key.fingerprint + R"(","key_id":")" + imported->id +
                R"(","purpose":"message_signing"})");
  // The stored material is the exported key's own.
  EXPECT_TRUE(VaultSeam::load_private_material(*created, KeyRef::id(imported->id)).has_value());

  Vault own = unlocked();
  const std::size_t keys_before = key_count(s_vault);
  const auto again = own.import_private(import_of(bytes_of(s_package), KeyPurpose::MessageSigning, k_export_passphrase));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), ErrorCode::DuplicatePrivateKey);
  EXPECT_EQ(key_count(s_vault), keys_before);
  EXPECT_FALSE(newest_event(s_vault, "key_imported").has_value());
}

TEST_F(PackageTest, EditedPurposeFailsTheIntegrityCheck) {
  auto doc = nlohmann::json::parse(s_package);
  doc["purpose"] = "file_signing";
  const std::string edited = doc.dump(2);
  Vault vault = unlocked();
  expect_error(vault.import_private(import_of(bytes_of(edited), KeyPurpose::FileSigning, k_export_passphrase)),
               ErrorCode::InvalidPassphrase, k_integrity_failed);
}

TEST_F(PackageTest, MalformedPackagesAreRefusedBeforeAnyDerivation) {
  const auto edited = [](const std::function<void(nlohmann::json&)>& edit) {
    auto doc = nlohmann::json::parse(s_package);
    edit(doc);
    return doc.dump(2);
  };
  const auto replaced = [](std::string_view from, std::string_view to) {
    std::string text = s_package;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::string fifteen = crypto::base64::encode(std::vector<std::uint8_t>(15, 7));
  const struct {
    std::string package;
    std::optional<std::string_view> passphrase;
    std::string message;
  } cases[] = {
      {s_package, std::nullopt, "this is an encrypted Tarnwell package \u2014 supply its passphrase"},
      {edited([](auto& d) { d["v"] = 2; }), std::nullopt, "unknown package version 2"},
      {edited([](auto& d) { d["v"] = "1"; }), k_export_passphrase, "unknown package version \"1\""},
      {edited([](auto& d) { d.erase("v"); }), k_export_passphrase, "unknown package version (missing)"},
      {replaced("{", "{\n  \"v\": 1,"), k_export_passphrase, "package has a repeated member 'v'"},
      {edited([](auto& d) { d.erase("kdf"); }), k_export_passphrase, "package KDF parameters malformed"},
      {edited([](auto& d) { d["kdf"]["t_cost"] = "3"; }), k_export_passphrase, "package KDF parameters malformed"},
      {replaced("\"kdf\": {", "\"kdf\": {\"t_cost\": 2,"), k_export_passphrase, "package KDF parameters malformed"},
      {edited([](auto& d) { d["kdf"]["m_cost_kib"] = 1024; }), k_export_passphrase,
       "argon2 memory cost below production floor (64 MiB)"},
      {edited([](auto& d) { d["salt"] = "c2FsdA"; }), k_export_passphrase, "package salt malformed"},
      {edited([&](auto& d) { d["salt"] = fifteen; }), k_export_passphrase, "salt too short"},
      {edited([](auto& d) { d["sealed"].erase("ct"); }), k_export_passphrase, "package sealed blob malformed"},
      {edited([](auto& d) { d["sealed"] = "{}"; }), k_export_passphrase, "package sealed blob malformed"},
      // Another format is no package at all, and no DER either.
      {edited([](auto& d) { d["format"] = "tarnwell-encrypted-key-v2"; }), k_export_passphrase,
       std::string(k_not_supported)},
  };
  Vault vault = unlocked();
  for (const auto& c : cases) {
    expect_error(vault.import_private(import_of(bytes_of(c.package), KeyPurpose::MessageSigning, c.passphrase)),
                 ErrorCode::ImportInvalid, c.message);
  }
}

// The reading half stops where the derivation would begin: what it hands over is what the
// document says, and a missing passphrase still stops it before the KDF members.
TEST_F(PackageTest, EnvelopeIsReadWithoutDeriving) {
  const auto doc = nlohmann::json::parse(s_package);
  const auto envelope = package::read_envelope(bytes_of(s_package), package::PassphraseSupplied::Yes);
  ASSERT_TRUE(envelope.has_value() && envelope->has_value());
  const package::Envelope& read = **envelope;
  EXPECT_EQ(read.algorithm, "ecdsa_p256");
  EXPECT_EQ(read.purpose, "message_signing");
  EXPECT_EQ(read.params, crypto::kdf::KdfParams::recommended());
  EXPECT_EQ(read.salt, sodium_base64(doc["salt"].get<std::string>()));
  EXPECT_EQ(read.sealed.n, sodium_base64(doc["sealed"]["n"].get<std::string>()));
  EXPECT_EQ(read.sealed.ct, sodium_base64(doc["sealed"]["ct"].get<std::string>()));

  auto broken = doc;
  broken.erase("kdf");
  const auto unasked = package::read_envelope(bytes_of(broken.dump()), package::PassphraseSupplied::No);
  ASSERT_TRUE(unasked.has_value() && !unasked->has_value());
  EXPECT_EQ(unasked->error().message(), "this is an encrypted Tarnwell package \u2014 supply its passphrase");
  EXPECT_FALSE(package::read_envelope(bytes_of("-----BEGIN PRIVATE KEY-----"), package::PassphraseSupplied::Yes));
}

// --- PKCS#8 import ---

class ImportTest : public testing::VaultFixture {};

TEST_F(ImportTest, SizeCapComesFromTheCodeBeforeParsing) {
  Vault vault = unlocked_vault();
  const std::vector<std::uint8_t> over(65'537, '{');
  expect_error(vault.import_private(import_of(over, KeyPurpose::MessageSigning)), ErrorCode::ImportTooLarge,
               contracts::hint(ErrorCode::ImportTooLarge));
  const std::vector<std::uint8_t> at_cap(65'536, 0x30);
  expect_error(vault.import_private(import_of(at_cap, KeyPurpose::MessageSigning)), ErrorCode::ImportInvalid,
               k_not_supported);

  ASSERT_TRUE(vault.lock().has_value());
  const auto locked = vault.import_private(import_of(at_cap, KeyPurpose::MessageSigning));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code(), ErrorCode::VaultLocked);
}

TEST_F(ImportTest, CandidateAlgorithmsFollowThePurpose) {
  Vault vault = unlocked_vault();
  const crypto::SecretBytes p256 = fresh_pkcs8(crypto::KeyAlgorithm::EcdsaP256);
  const crypto::SecretBytes ed = fresh_pkcs8(crypto::KeyAlgorithm::Ed25519);

  const auto signing = vault.import_private(import_of(crypto::as_span(p256), KeyPurpose::MessageSigning));
  ASSERT_TRUE(signing.has_value()) << signing.error().message();
  EXPECT_EQ(signing->algorithm, Algorithm::EcdsaP256);
  const auto agreement = vault.import_private(import_of(crypto::as_span(p256), KeyPurpose::KeyAgreement));
  ASSERT_TRUE(agreement.has_value()) << agreement.error().message();
  EXPECT_EQ(agreement->algorithm, Algorithm::EcdhP256);
  EXPECT_NE(agreement->fingerprint, signing->fingerprint);

  expect_error(vault.import_private(import_of(crypto::as_span(ed), KeyPurpose::KeyAgreement)), ErrorCode::ImportInvalid,
               k_not_supported);
  expect_error(vault.import_private(import_of(crypto::as_span(ed), KeyPurpose::CodeSigning)),
               ErrorCode::AlgorithmPurposeMismatch, "imported key is ed25519 which purpose code_signing does not permit");
  const std::vector<std::uint8_t> x25519_secret(32, 9);
  expect_error(vault.import_private(import_of(x25519_secret, KeyPurpose::KeyAgreement)), ErrorCode::ImportInvalid,
               k_not_supported);

  const std::string pem = crypto::pem::encode("PRIVATE KEY", crypto::as_span(ed));
  const auto from_pem = vault.import_private(import_of(bytes_of(pem), KeyPurpose::Authentication));
  ASSERT_TRUE(from_pem.has_value()) << from_pem.error().message();
  EXPECT_EQ(from_pem->algorithm, Algorithm::Ed25519);
}

TEST_F(ImportTest, PemIsReadByItsOwnRules) {
  const std::string body = crypto::base64::encode(std::vector<std::uint8_t>(40, 1));
  const auto block = [&body](std::string_view label) {
    return fmt::format("-----BEGIN {0}-----\n{1}\n-----END {0}-----\n", label, body);
  };
  const std::string hint(contracts::hint(ErrorCode::ImportInvalid));
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {block("EC PRIVATE KEY"),
       "unsupported PEM label 'EC PRIVATE KEY' \u2014 only PKCS#8 'PRIVATE KEY' is accepted in this build"},
      {block("ENCRYPTED PRIVATE KEY"),
       "unsupported PEM label 'ENCRYPTED PRIVATE KEY' \u2014 only PKCS#8 'PRIVATE KEY' is accepted in this build"},
      // The body is checked before the label.
      {"-----BEGIN EC PRIVATE KEY-----\nAB*D\n-----END EC PRIVATE KEY-----\n", "PEM body is not valid base64"},
      {"-----BEGIN PRIVATE KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n", hint},
      {"-----BEGINPRIVATE KEY-----\n" + body + "\n", hint},
      {"-----BEGIN \xff-----\n", "PEM is not UTF-8"},
      // A valid block of bytes that no candidate reads.
      {block("PRIVATE KEY"), std::string(k_not_supported)},
  };
  Vault vault = unlocked_vault();
  for (const auto& c : cases) {
    expect_error(vault.import_private(import_of(bytes_of(c.text), KeyPurpose::MessageSigning)),
                 ErrorCode::ImportInvalid, c.message);
  }
}

// Keys made by the openssl command import with the public key OpenSSL derives for them.
TEST_F(ImportTest, KeysFromOpensslImportAsPemAndDer) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "openssl command not found: import of OpenSSL keys NOT checked";
  }
  const auto run = [this](const std::string& args) {
    const std::string cmd = "cd '" + m_dir.string() + "' && openssl " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  };
  const auto read = [this](const std::string& name) {
    std::ifstream in(m_dir / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const struct {
    std::string genpkey;
    Algorithm algorithm;
  } kinds[] = {{"-algorithm ed25519", Algorithm::Ed25519},
               {"-algorithm EC -pkeyopt ec_paramgen_curve:P-256", Algorithm::EcdsaP256}};
  Vault vault = unlocked_vault();
  for (const auto& kind : kinds) {
    // One key per form. The DER goes through pkcs8, since OpenSSL 3.0 writes EC keys in
    // DER as SEC1, not PKCS#8.
    ASSERT_TRUE(run("genpkey " + kind.genpkey + " -out key.pem"));
    ASSERT_TRUE(run("genpkey " + kind.genpkey + " -out other.pem"));
    ASSERT_TRUE(run("pkcs8 -topk8 -nocrypt -in other.pem -outform DER -out key.der"));
    for (const auto& [file, inform] : {std::pair{"key.pem", "PEM"}, std::pair{"key.der", "DER"}}) {
      ASSERT_TRUE(run(fmt::format("pkey -inform {} -in {} -pubout -outform DER -out pub.der", inform, file)));
      const auto imported = vault.import_private(import_of(read(file), KeyPurpose::FileSigning));
      ASSERT_TRUE(imported.has_value()) << kind.genpkey << " " << file << ": " << imported.error().message();
      EXPECT_EQ(imported->algorithm, kind.algorithm);
      EXPECT_EQ(vault.export_public(KeyRef::id(imported->id), PublicKeyFormat::Base64).value(),
                crypto::base64::encode(read("pub.der")));
    }
  }
}

}  // namespace
}  // namespace tarnwell::core
