#pragma once
// The batch phase of one source: batches are assembled lazily, at most two are uploaded at once,
// and a batch's cursors (fact cursors, then unit cursors) are written only after the ingest service
// accepted it, in the order of acceptance. The store writes them on its own thread while the next
// batch is assembled, and that assembly sees them as written; the phase ends once they are.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "wendlow/api/batch.hpp"
#include "wendlow/api/client.hpp"
#include "wendlow/api/response.hpp"
#include "wendlow/sync/batch_assembly.hpp"
#include "wendlow/sync/cursor_store.hpp"

namespace wendlow::sync {

inline constexpr std::size_t kMaxUploadsInFlight = 2;

struct BatchPhaseTally {
  std::optional<api::ApiError> first_error;  // the first rejection that arrived
  std::uint32_t advanced = 0;                // units whose cursors were written
  std::uint32_t failed = 0;                  // units of rejected batches
  bool stopped = false;                      // a rejection that ends the source arrived
};

// Posts one batch; a stop request abandons it. Runs on its own thread.
using PostBatchFn =
    std::function<api::PostResult(const api::IngestBatch& batch, std::stop_token stop)>;

PostBatchFn post_with(const api::IngestClient& client);

// Where a unit's facts are split over several uploads (tests make them small).
struct SplitLimits {
  std::uint64_t split_above = kSplitAboveBytes;
  std::uint64_t part_bytes = kSplitPartBytes;
};

// Runs the batch phase over the units `units` yields, taking each as the assembler needs it. Fails
// (with the context "run sync cycle") when assembling a batch or writing an accepted batch's
// cursors fails; uploads still in flight are then abandoned. A unit split over several uploads
// has the fact cursors of each accepted part written as the part is accepted, and its unit cursor
// once every part is; one refused part counts the unit as failed and its remaining parts are not
// sent this cycle.
Result<BatchPhaseTally> run_batch_phase(CursorStore& store, const BatchHeaderTemplate& header,
                                        UnitSource units, BatchIdGenerator& ids,
                                        const PostBatchFn& post, SplitLimits limits = {});
Result<BatchPhaseTally> run_batch_phase(CursorStore& store, const BatchHeaderTemplate& header,
                                        std::vector<ParsedUnit>& units, BatchIdGenerator& ids,
                                        const PostBatchFn& post, SplitLimits limits = {});

}  // namespace wendlow::sync
