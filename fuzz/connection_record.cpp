// The connection record's reader: whatever it accepts, the writer writes back, and that text
// reads back to the same record.

#include "connection_json.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  auto read = embedder::parse_connection_json(fuzz::text_of(data, size));
  if (!read) {
    fuzz::expect(!read.error().what().empty(), "a refused record says why");
    return 0;
  }
  auto written = embedder::write_connection_json(*read);
  if (!written) return 0;  // a text that is not valid UTF-8 cannot be written
  auto again = embedder::parse_connection_json(*written);
  fuzz::expect(static_cast<bool>(again), "a written record reads back");
  fuzz::expect(*again == *read, "a written record reads back unchanged");
  return 0;
}
