// The settings file's strict reader: whatever it accepts is JSON (where it is UTF-8), and the
// written form of what it read reads back to the same settings.

#include "fuzz_support.hpp"
#include "wendlow/desktop/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  const auto bytes = fuzz::text_of(data, size);
  auto settings = desktop::parse_settings(bytes);
  if (!settings) {
    fuzz::expect(!settings.error().text().empty(), "a refused settings file says why");
    return 0;
  }
  // Bytes inside a key or a skipped value are not checked to be UTF-8; apart from that, what the
  // reader accepts is JSON.
  if (platform::is_valid_utf8(bytes)) {
    boost::system::error_code ec;
    boost::json::parse(bytes, ec);
    fuzz::expect(!ec, "accepted settings are JSON");
  }
  auto again = desktop::parse_settings(desktop::settings_json(*settings));
  fuzz::expect(static_cast<bool>(again), "the written form reads back");
  fuzz::expect(*again == *settings, "the written form reads back unchanged");
  return 0;
}
