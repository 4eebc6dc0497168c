// A Claude Code transcript, one JSON record per line, through parse_records.

#include "fuzz_support.hpp"
#include "wendlow/sync/unit_preparation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  const auto unit = fuzz::unit_of(sync::parse_jsonl_records(fuzz::text_of(data, size)));
  fuzz::parse_and_check(parser::SourceKind::Claude, unit);
  return 0;
}
