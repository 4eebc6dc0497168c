#pragma once
// The single door into transcript parsing: the records of one unit to its facts. Pure: no I/O, no
// state between calls, never fails.

#include <span>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

ParsedFacts parse_records(SourceKind kind, std::span<const Record> records, const SyncUnit& unit);

}  // namespace wendlow::parser
