// The update key setting's reader: whatever it accepts is the Base64 of a two-line key file, and a
// signature made by nobody does not verify against it.

#include "fuzz_support.hpp"
#include "wendlow/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  const auto text = fuzz::text_of(data, size);
  auto key = updater::parse_minisign_public_key(text);
  if (!key) {
    fuzz::expect(!key.error().what().empty(), "a refused key says why");
    return 0;
  }
  const auto file = updater::decode_base64(text);
  fuzz::expect(file.has_value(), "an accepted key is Base64");
  fuzz::expect(file->rfind("untrusted comment:", 0) == 0,
               "an accepted key file starts with its comment");
  fuzz::expect(!updater::verify_minisign(*key, "data", "").ok(),
               "an empty signature never verifies");
  return 0;
}
