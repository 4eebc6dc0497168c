// The sign-in listener's reader of a request head, fed in pieces as a peer would send them:
// it never holds more than its byte limit, and a complete head names a target without blanks or
// control characters.
//   input: 1 byte, the size of each piece (0 counts as 1), then the bytes that arrive

#include "callback_listener.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  embedder::ListenerLimits limits;
  limits.max_head_bytes = 2048;  // small, so the fuzzer reaches it
  limits.max_header_lines = 8;
  embedder::RequestHead head(limits);
  auto state = embedder::RequestHead::State::kIncomplete;
  for (std::size_t at = 1; at < size && state == embedder::RequestHead::State::kIncomplete;) {
    const std::size_t n = std::min({piece, size - at, head.room()});
    state = head.take(fuzz::text_of(data + at, n));
    at += n;
    fuzz::expect(head.room() <= limits.max_head_bytes, "the head stays within its limit");
  }
  if (state == embedder::RequestHead::State::kComplete) {
    fuzz::expect(!head.target().empty(), "a complete head has a target");
    for (const char ch : head.target()) {
      const auto c = static_cast<unsigned char>(ch);
      fuzz::expect(c > 0x20 && c != 0x7F, "the target holds no blank or control character");
    }
  }
  return 0;
}
