// Cursor composer bubbles through parse_records: one JSON array of bubbles, or one bubble per
// line.

#include "fuzz_support.hpp"
#include "wendlow/parser/json.hpp"

namespace {

std::vector<wendlow::parser::Record> bubbles(std::string_view text) {
  using wendlow::parser::decode_record;
  if (auto whole = decode_record(text)) {
    if (auto* array = whole->if_array()) {
      return std::vector<wendlow::parser::Record>(array->begin(), array->end());
    }
  }
  std::vector<wendlow::parser::Record> records;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (auto record = decode_record(text.substr(0, newline))) records.push_back(std::move(*record));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  const auto unit = fuzz::unit_of(bubbles(fuzz::text_of(data, size)));
  fuzz::parse_and_check(parser::SourceKind::Cursor, unit);
  return 0;
}
