// An answer of the ingest service: two bytes of status, one byte that picks a Content-Type, the
// body. The body is decoded as the client decodes it, read and classified.

#include "fuzz_support.hpp"
#include "wendlow/api/client.hpp"
#include "wendlow/api/response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  if (size < 3) return 0;
  static const char* const kContentTypes[] = {
      "",
      "application/json",
      "application/json; charset=utf-8",
      "application/json; charset=UTF-16LE",
      "text/plain; charset=utf-16be",
      "text/plain; charset=iso-8859-1",
      "application/json; charset=\"utf-16\"",
      "text/html; charset=windows-1252",
  };
  const std::uint16_t status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const char* content_type = kContentTypes[data[2] % std::size(kContentTypes)];
  const std::string_view body = fuzz::text_of(data + 3, size - 3);

  const std::string text = api::decode_response_text(body, content_type);
  fuzz::expect(platform::is_valid_utf8(text), "a decoded answer is valid UTF-8");
  (void)api::parse_ingest_response_body(text);
  const api::IngestOutcome outcome = api::classify_ingest_response(status, text);
  if (const auto* error = std::get_if<api::ApiError>(&outcome)) {
    fuzz::expect(!error->display().empty(), "an error has a display text");
  }
  return 0;
}
