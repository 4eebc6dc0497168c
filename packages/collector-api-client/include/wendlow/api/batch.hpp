#pragma once
// One upload to the ingest service and the fact cursors it carries.
//
// Batch assembly builds an `IngestBatch`, the ingest client posts it, and once the service has
// accepted it the sync cycle writes its fact cursors and then its unit cursors.

#include <string>
#include <vector>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/sync_unit.hpp"

namespace wendlow::api {

// The send state of one kept fact: the key (`category`, `fact_identity`) and value
// (`content_hash`) of its `fact_cursors` row.
struct FactCursorUpdate {
  std::string fact_identity;
  std::string content_hash;  // "sha256:" and 64 lower-case hex digits of the fact's JSON
  std::string category;      // "messages", "tool_events", "file_events", "capability_snapshots"
                             // or "pull_request_links"
  bool operator==(const FactCursorUpdate&) const = default;
};

struct IngestBatch {
  std::string collector_batch_id;
  std::string desktop_version;
  std::string parser_version;
  parser::SourceKind source = parser::SourceKind::Claude;
  parser::ParsedFacts facts;
  // Facts already written as JSON; the body lists each list's texts after its facts.
  parser::FactTexts fact_texts;
  std::vector<parser::UnitCursor> unit_cursors;  // one per unit of the batch, in unit order
  std::vector<FactCursorUpdate> fact_cursors;    // the updates of all kept facts, unit after unit
};

}  // namespace wendlow::api
