#pragma once
// SHA-256 (FIPS 180-4) of a byte string, written as 64 lower-case hex digits.

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace wendlow::parser {

// The lower-case hex digest of `bytes`, without any prefix.
std::string sha256_hex(std::string_view bytes);

// The same, with one context kept for many digests on one thread (the facts of a list): setting a
// context up costs more than digesting a short text.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  std::string hex(std::string_view bytes);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace wendlow::parser
