#pragma once
// Batch assembly: the parsed units of one source become IngestBatches, one per call of
// `next_batch`, in unit order, each holding at most 10 units and 262144 bytes of kept facts (the
// first unit of a batch always joins, however large).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wendlow/api/batch.hpp"
#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/sync/cursor_store.hpp"
#include "wendlow/sync/fact_filter.hpp"

namespace wendlow::sync {

// A prepared unit once its records have been parsed: only the cursor and the facts are kept, so
// a source's transcripts are never all held in memory as records at once.
struct ParsedUnit {
  parser::UnitCursor cursor;
  parser::ParsedFacts facts;
  // Of `facts`, so assembly only has to consult the store; computed there when missing.
  std::vector<FactDigest> digests;
};

// Parses the unit's records (and releases them) and digests its facts.
ParsedUnit parse_unit(parser::SourceKind source, parser::SyncUnit&& unit);

// Gives every batch of a cycle its collector_batch_id: label, "-", and the counter after adding 1.
class BatchIdGenerator {
 public:
  BatchIdGenerator(std::string label, std::uint64_t counter)
      : label_(std::move(label)), counter_(counter) {}
  std::string next_batch_id() { return label_ + "-" + std::to_string(++counter_); }

 private:
  std::string label_;
  std::uint64_t counter_;
};

struct BatchHeaderTemplate {
  std::string desktop_version = "0.1.0";
  std::string parser_version = "0.1.0";
  parser::SourceKind source = parser::SourceKind::Claude;
};

inline constexpr std::size_t kMaxUnitsPerBatch = 10;
inline constexpr std::uint64_t kMaxBatchBytes = 262144;

class BatchAssembler {
 public:
  BatchAssembler(const BatchHeaderTemplate& header, std::vector<ParsedUnit>& units,
                 BatchIdGenerator& ids, std::size_t max_units_per_batch = kMaxUnitsPerBatch,
                 std::uint64_t max_batch_bytes = kMaxBatchBytes)
      : header_(header),
        units_(units),
        ids_(ids),
        max_units_(max_units_per_batch),
        max_bytes_(max_batch_bytes) {}

  // The next batch; none when every unit has been placed; or the fact filter's error (the unit
  // under consideration then stays unplaced).
  StoreResult<std::optional<api::IngestBatch>> next_batch(CursorStore& store);

  std::size_t next_index() const { return next_index_; }

 private:
  const BatchHeaderTemplate& header_;
  std::vector<ParsedUnit>& units_;
  BatchIdGenerator& ids_;
  std::size_t max_units_;
  std::uint64_t max_bytes_;
  std::size_t next_index_ = 0;
};

}  // namespace wendlow::sync
