#pragma once
// The single door into transcript parsing: the records of one unit to its facts. Pure: no I/O, no
// state between calls, never fails.

#include <span>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::parser {

ParsedFacts parse_records(SourceKind kind, std::span<const Record> records, const SyncUnit& unit);

// What parse_records never reads of a source's records, for decoding its lines with a
// RecordDecoder: the facts are the same as from the records decoded in full.
RecordShape record_shape(SourceKind kind);

}  // namespace wendlow::parser
