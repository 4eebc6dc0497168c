// The sign-in callback as the browser sends it: the request target, its query, the state and
// expiry values.

#include "callback_url.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  const std::string_view target = fuzz::text_of(data, size);
  fuzz::expect(platform::is_valid_utf8(embedder::utf8_lossy(target)), "lossy text is UTF-8");
  auto url = embedder::parse_callback_target(target);
  if (!url) return 0;
  if (!url->query) return 0;
  for (const auto& [key, value] : embedder::decode_form_query(*url->query)) {
    fuzz::expect(platform::is_valid_utf8(key) && platform::is_valid_utf8(value),
                 "decoded query pairs are UTF-8");
    (void)embedder::parse_expires_at(value);
    (void)embedder::same_state(value, "expected-state-value");
  }
  return 0;
}
