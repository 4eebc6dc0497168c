#pragma once
// Pieces shared by the Codex emitters: the payload and time of a record, and the two fixed text
// patterns of tool outputs and patches. Internal to the parser library.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

// a - b, saturated at the int64 range: transcript numbers may be anything, and a difference of two
// of them must never overflow.
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// The record's "payload" when the record is an object and the payload an object; else null.
const JsonObject* codex_payload(const Record& record);

// The record's "timestamp" in epoch milliseconds; the unit's `vendor_started_at` when the record
// has no usable time; 0 when that is none too.
std::int64_t codex_record_time(const Record& record, const SyncUnit& unit);

// The first readable "Process exited with code N" line of a command output (any letter case,
// spaces or tabs allowed after the number, nothing else); none when there is no such line.
std::optional<std::int64_t> codex_exit_code(std::string_view output);

struct PatchFileEntry {
  FileOperation operation = FileOperation::Other;
  std::string path;  // White_Space trimmed at both ends, never empty
  bool operator==(const PatchFileEntry&) const = default;
};

// The "*** Add|Update|Delete File: path" header lines of a patch, in order.
std::vector<PatchFileEntry> patch_file_entries(std::string_view patch);

}  // namespace wendlow::parser
