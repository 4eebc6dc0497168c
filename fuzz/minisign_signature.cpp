// The minisign signature reader and verifier: arbitrary signature texts over arbitrary data never
// verify against a key nobody signed them with, and every refusal says why.
//   input: 1 byte n, then n bytes of signed data, then the signature text (Base64 of the file)

#include <sodium.h>

#include <array>

#include "fuzz_support.hpp"
#include "wendlow/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  static const updater::MinisignPublicKey key = [] {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    updater::MinisignPublicKey k;
    crypto_sign_seed_keypair(k.key.data(), secret.data(), seed.data());
    k.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    return k;
  }();
  if (size == 0) return 0;
  const std::size_t n = std::min<std::size_t>(data[0], size - 1);
  const auto signed_data = fuzz::text_of(data + 1, n);
  const auto signature = fuzz::text_of(data + 1 + n, size - 1 - n);
  const Status verified = updater::verify_minisign(key, signed_data, signature);
  fuzz::expect(!verified.ok(), "nothing verifies without the secret key");
  fuzz::expect(!verified.error().what().empty(), "a refused signature says why");
  (void)updater::decode_base64(signature);
  return 0;
}
