#include "wendlow/parser/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace wendlow::parser {

namespace {

// Every fact's JSON is hashed, tens of thousands per cycle on several threads at once. OpenSSL 3
// looks an algorithm named by `EVP_sha256()` up in its provider store, under a lock shared by all
// threads, each time a context is set up, and the one-shot `EVP_Digest` also allocates a context
// per call. So the algorithm is fetched once and each thread keeps one context for its digests.
const EVP_MD* sha256_algorithm() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

struct ThreadContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ThreadContext() = default;
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ~ThreadContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  thread_local ThreadContext context;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  // Digesting fails only when the library cannot find the algorithm or allocate its context;
  // there is no meaningful answer then.
  const EVP_MD* md = sha256_algorithm();
  if (md == nullptr || context.ctx == nullptr || EVP_DigestInit_ex(context.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.ctx, digest, &digest_len) != 1) {
    std::abort();
  }
  std::string out;
  out.resize(2 * digest_len);
  for (unsigned int i = 0; i < digest_len; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace wendlow::parser
