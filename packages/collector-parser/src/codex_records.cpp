#include "codex_records.hpp"

#include "wendlow/parser/timestamp.hpp"

namespace wendlow::parser {

const JsonObject* codex_payload(const Record& record) { return object_member(record, "payload"); }

std::int64_t codex_record_time(const Record& record, const SyncUnit& unit) {
  if (const auto text = text_member(record, "timestamp")) {
    if (const auto ms = parse_timestamp_ms(*text)) return *ms;
  }
  return unit.vendor_started_at.value_or(0);
}

}  // namespace wendlow::parser
