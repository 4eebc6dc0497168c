#pragma once
// Batch assembly: the parsed units of one source become IngestBatches, one per call of
// `next_batch`, in unit order, each holding at most 10 units and 262144 bytes of kept facts (the
// first unit of a batch always joins, however large). A unit whose kept facts would not fit in one
// upload travels alone, its facts split over several consecutive batches.

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The facts, either as they are or, once parse_unit has digested them, as their JSON texts
  // (the other one is then empty).
  parser::ParsedFacts facts;
  parser::FactTexts texts;
  // Of the facts, so assembly only has to consult the store; computed there from `facts` when
  // missing.
  std::vector<FactDigest> digests;
};

// Parses the unit's records (and releases them) and digests its facts, keeping them as texts.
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

// A unit whose kept facts take more bytes than this cannot travel in one upload (the ingest
// client refuses bodies over 10 MiB; this leaves room for the envelope): its facts are split over
// several consecutive batches of at most kSplitPartBytes each.
inline constexpr std::uint64_t kSplitAboveBytes = (10ull << 20) - (64ull << 10);
inline constexpr std::uint64_t kSplitPartBytes = 1ull << 20;

// Where the assembler takes its units from, in the order they are to be placed: the next unit, or
// none when no unit is left. May block until the next unit is ready.
using UnitSource = std::function<std::optional<ParsedUnit>()>;

// The units of a list, moved out of it in list order.
UnitSource units_from(std::vector<ParsedUnit>& units);

// Marks a batch that carries one part of a unit split over several uploads. Only the last part
// carries the unit's cursor; its facts' cursors travel with the part that holds them.
struct UnitPart {
  std::uint64_t unit = 0;  // the unit's number in the order the assembler took them, from 0
  std::size_t index = 0;   // 0 for the first part
  bool last = false;
  bool operator==(const UnitPart&) const = default;
};

class BatchAssembler {
 public:
  BatchAssembler(const BatchHeaderTemplate& header, UnitSource units, BatchIdGenerator& ids,
                 std::size_t max_units_per_batch = kMaxUnitsPerBatch,
                 std::uint64_t max_batch_bytes = kMaxBatchBytes)
      : header_(header),
        units_(std::move(units)),
        ids_(ids),
        max_units_(max_units_per_batch),
        max_bytes_(max_batch_bytes) {}
  BatchAssembler(const BatchHeaderTemplate& header, std::vector<ParsedUnit>& units,
                 BatchIdGenerator& ids, std::size_t max_units_per_batch = kMaxUnitsPerBatch,
                 std::uint64_t max_batch_bytes = kMaxBatchBytes)
      : BatchAssembler(header, units_from(units), ids, max_units_per_batch, max_batch_bytes) {}

  // When a unit's kept facts take more than `split_above` bytes, and how large each part may be.
  void set_split_limits(std::uint64_t split_above, std::uint64_t part_bytes) {
    split_above_ = split_above;
    part_bytes_ = part_bytes;
  }

  // The next batch; none when every unit has been placed; or the fact filter's error (the unit
  // under consideration then stays unplaced).
  StoreResult<std::optional<api::IngestBatch>> next_batch(CursorStore& store);

  // Of the batch the last next_batch call returned: the part it carries of a split unit.
  const std::optional<UnitPart>& last_part() const { return last_part_; }

  // Drops the parts not yet assembled of split unit `unit` (one of its parts was refused, so its
  // cursor must not be written this cycle; a later cycle sends what was not accepted).
  void abandon_unit(std::uint64_t unit);

  // Units placed so far (a split unit counts once its last part is assembled).
  std::size_t units_placed() const { return placed_; }

 private:
  struct Split {
    std::uint64_t unit = 0;
    std::size_t parts = 0;
    parser::UnitCursor cursor;
    parser::ParsedFacts facts;                   // the kept facts
    parser::FactTexts texts;                     // or their texts
    std::vector<api::FactCursorUpdate> updates;  // one per kept fact, in list order
    std::vector<std::int64_t> lens;              // JSON length of each kept fact, in list order
    std::size_t list = 0, item = 0, at = 0;      // the next fact to place
  };

  api::IngestBatch next_part();
  api::IngestBatch emit(api::IngestBatch batch);

  const BatchHeaderTemplate& header_;
  UnitSource units_;
  BatchIdGenerator& ids_;
  std::size_t max_units_;
  std::uint64_t max_bytes_;
  std::uint64_t split_above_ = kSplitAboveBytes;
  std::uint64_t part_bytes_ = kSplitPartBytes;
  std::optional<ParsedUnit> pending_;  // taken from the source, not yet placed
  std::uint64_t pending_number_ = 0;
  std::uint64_t next_number_ = 0;
  bool source_done_ = false;
  std::optional<Split> split_;
  std::optional<UnitPart> last_part_;
  std::size_t placed_ = 0;
};

}  // namespace wendlow::sync
