#include "wendlow/parser/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace wendlow::parser {

namespace {

// Fetched once: OpenSSL 3 looks an algorithm named by `EVP_sha256()` up in its provider store,
// under a lock that all threads share, every time a context is set up with it. Never freed; the
// process ends with it.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

// Digesting fails only when the library cannot find the algorithm or allocate a context; there
// is no meaningful answer then.
[[noreturn]] void digest_failed() { std::abort(); }

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) digest_failed();
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

std::string Sha256::hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  const EVP_MD* md = sha256_algorithm();
  if (md == nullptr || EVP_DigestInit_ex(context_, md, nullptr) != 1 ||
      EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context_, digest, &digest_len) != 1) {
    digest_failed();
  }
  std::string out;
  out.resize(2 * digest_len);
  for (unsigned int i = 0; i < digest_len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return Sha256().hex(bytes); }

}  // namespace wendlow::parser
