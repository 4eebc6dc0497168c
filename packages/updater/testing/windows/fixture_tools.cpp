// The fixtures made in this process: a test program under Wine cannot run the build machine's
// openssl and minisign tools, so the same files come from the OpenSSL and libsodium libraries.
#include "fixture_tools.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <vector>

#include "test_installer.hpp"
#include "update_fixtures.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::updater::testing::detail {
namespace {

template <typename T, auto Free>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, std::string_view what) {
  if (!ok) throw std::runtime_error("OpenSSL cannot " + std::string(what));
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "make a P-256 key");
  return key;
}

struct Extension {
  int nid;
  const char* value;
};

// A certificate of `key` for `common_name`, valid for two days, signed by `issuer` with
// `issuer_key` (by itself when `issuer` is null).
Certificate new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                            EVP_PKEY* issuer_key, std::initializer_list<Extension> extensions) {
  Certificate cert(X509_new());
  check(cert && X509_set_version(cert.get(), X509_VERSION_3), "make a certificate");
  std::array<unsigned char, 16> serial{};
  randombytes_buf(serial.data(), serial.size());
  serial[0] &= 0x7F;  // positive
  BIGNUM* number = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())),
        "set a serial number");
  BN_free(number);
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600) &&
            X509_set_pubkey(cert.get(), key),
        "fill in a certificate");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) &&
          X509_set_issuer_name(cert.get(),
                               issuer != nullptr ? X509_get_subject_name(issuer) : name),
      "name a certificate");
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr,
                 0);
  for (const auto& e : extensions) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, e.nid, e.value);
    const bool added = extension != nullptr && X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
    check(added, std::string("add the extension ") + e.value);
  }
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
        "sign a certificate");
  return cert;
}

Bio open_for_writing(const std::filesystem::path& path) {
  Bio out(BIO_new_file(platform::path_to_utf8(path).c_str(), "wb"));
  check(out != nullptr, "write " + path.string());
  return out;
}

void write_certificate(const std::filesystem::path& path, X509* cert) {
  check(PEM_write_bio_X509(open_for_writing(path).get(), cert), "write " + path.string());
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  check(PEM_write_bio_PrivateKey(open_for_writing(path).get(), key, nullptr, nullptr, 0, nullptr,
                                 nullptr),
        "write " + path.string());
}

// A server's key and certificate by the CA, for the names in `alt_names`.
void write_server(const std::filesystem::path& dir, const std::string& name,
                  const char* common_name, const char* alt_names, X509* ca, EVP_PKEY* ca_key) {
  const Key key = new_key();
  const Certificate cert = new_certificate(key.get(), common_name, ca, ca_key,
                                           {{NID_basic_constraints, "CA:FALSE"},
                                            {NID_ext_key_usage, "serverAuth"},
                                            {NID_subject_alt_name, alt_names},
                                            {NID_subject_key_identifier, "hash"},
                                            {NID_authority_key_identifier, "keyid"}});
  write_key(dir / (name + ".key"), key.get());
  write_certificate(dir / (name + ".pem"), cert.get());
}

void init_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
}

std::string bytes_of(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Ed25519 of `message` with the secret key `secret` (64 bytes).
std::string signature_of(std::string_view message, const std::string& secret) {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), reinterpret_cast<const unsigned char*>(secret.data()));
  return bytes_of(signature, sizeof signature);
}

// The secret key file's fields, as minisign lays them out.
constexpr std::size_t kKdfAlgAt = 2;
constexpr std::size_t kKeyIdAt = 54;
constexpr std::size_t kSecretAt = 62;
constexpr std::size_t kSecretFileBytes = 158;

}  // namespace

void make_test_pki(const std::filesystem::path& dir) {
  const Key ca_key = new_key();
  const Certificate ca = new_certificate(ca_key.get(), "Wendlow Test CA", nullptr, nullptr,
                                         {{NID_basic_constraints, "critical,CA:TRUE"},
                                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                          {NID_subject_key_identifier, "hash"}});
  write_key(dir / "ca.key", ca_key.get());
  write_certificate(dir / "ca.pem", ca.get());
  write_server(dir, "server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", ca.get(), ca_key.get());
  write_server(dir, "other", "other.example", "DNS:other.example", ca.get(), ca_key.get());
}

void make_minisign_keys(const std::filesystem::path& folder) {
  init_sodium();
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  unsigned char key_id[8];
  randombytes_buf(key_id, sizeof key_id);
  const std::string id = bytes_of(key_id, sizeof key_id);
  const std::string secret = bytes_of(secret_key, sizeof secret_key);

  // The comment names the key id as the little-endian number it is.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id_text;
  for (int i = 7; i >= 0; --i) {
    id_text += kHex[key_id[i] >> 4];
    id_text += kHex[key_id[i] & 0xF];
  }
  write_whole_file(folder / "key.pub",
                   "untrusted comment: minisign public key " + id_text + "\n" +
                       base64_encode("Ed" + id + bytes_of(public_key, sizeof public_key)) + "\n");

  // No password: no key derivation, the key stored as it is, with its BLAKE2b checksum.
  unsigned char checksum[crypto_generichash_BYTES];
  const std::string checked = "Ed" + id + secret;
  crypto_generichash(checksum, sizeof checksum,
                     reinterpret_cast<const unsigned char*>(checked.data()), checked.size(),
                     nullptr, 0);
  const std::string file = "Ed" + std::string(2, '\0') + "B2" + std::string(32 + 8 + 8, '\0') + id +
                           secret + bytes_of(checksum, sizeof checksum);
  write_whole_file(folder / "key.sec",
                   "untrusted comment: minisign secret key\n" + base64_encode(file) + "\n");
}

std::string minisign_signature(const std::filesystem::path& folder, std::string_view data,
                               bool legacy, std::string_view comment) {
  init_sodium();
  const std::string text = read_whole_file(folder / "key.sec");
  const auto start = text.find('\n') + 1;
  const std::string file = base64_decode(text.substr(start, text.find('\n', start) - start));
  if (file.size() != kSecretFileBytes || file.compare(kKdfAlgAt, 2, std::string(2, '\0')) != 0) {
    throw std::runtime_error("key.sec is not a minisign secret key without a password");
  }
  const std::string id = file.substr(kKeyIdAt, 8);
  const std::string secret = file.substr(kSecretAt, crypto_sign_SECRETKEYBYTES);

  std::string signature;
  if (legacy) {
    signature = "Ed" + id + signature_of(data, secret);
  } else {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    signature = "ED" + id + signature_of(bytes_of(digest, sizeof digest), secret);
  }
  const std::string global = signature_of(signature.substr(10) + std::string(comment), secret);
  return "untrusted comment: signature from minisign secret key\n" + base64_encode(signature) +
         "\ntrusted comment: " + std::string(comment) + "\n" + base64_encode(global) + "\n";
}

}  // namespace wendlow::updater::testing::detail

namespace wendlow::updater::testing {

std::string test_installer(const std::filesystem::path& marker) {
  const std::string program = read_whole_file(platform::path_from_utf8(WENDLOW_TEST_INSTALLER));
  if (program.empty()) throw std::runtime_error("the test installer program is missing");
  const std::string path = platform::path_to_utf8(marker);
  std::string length;
  for (int i = 0; i < 4; ++i) length += static_cast<char>(path.size() >> (8 * i) & 0xFF);
  return program + path + length + std::string(kMarkerTrailer);
}

}  // namespace wendlow::updater::testing
