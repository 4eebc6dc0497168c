// The release manifest's reader: whatever it accepts names a semantic version that reads the same
// alone, and an installer URL that is https with a host and free of control characters.

#include "fuzz_support.hpp"
#include "http.hpp"
#include "wendlow/updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  const auto body = fuzz::text_of(data, size);
  static const std::vector<std::string> keys = updater::platform_keys("nsis");
  std::string version_text;
  auto version = updater::read_manifest_version(body, version_text);
  auto release = updater::read_manifest(body, keys);
  if (!release) {
    fuzz::expect(!release.error().what().empty(), "a refused manifest says why");
    return 0;
  }
  fuzz::expect(static_cast<bool>(version), "a readable manifest has a readable version");
  fuzz::expect(release->version_text == version_text, "the version reads the same alone");
  fuzz::expect(updater::compare_versions(release->version, *version) == std::strong_ordering::equal,
               "the version compares equal to itself");
  fuzz::expect(updater::check_update_url(release->url).ok(), "the URL is https with a host");
  for (const char ch : release->url) {
    const auto c = static_cast<unsigned char>(ch);
    fuzz::expect(c > 0x20 && c != 0x7F, "the URL holds no control character or blank");
  }
  return 0;
}
