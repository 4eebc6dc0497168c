#include "wendlow/sync/batch_phase.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wendlow::sync {

namespace {

// Completed uploads, in the order they completed.
class CompletionQueue {
 public:
  void push(std::uint64_t id, api::PostResult result) {
    {
      std::lock_guard lock(mu_);
      done_.emplace_back(id, std::move(result));
    }
    cv_.notify_one();
  }
  std::pair<std::uint64_t, api::PostResult> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !done_.empty(); });
    auto front = std::move(done_.front());
    done_.pop_front();
    return front;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, api::PostResult>> done_;
};

struct Upload {
  std::unique_ptr<api::IngestBatch> batch;
  std::optional<UnitPart> part;  // when the batch carries one part of a split unit
  std::jthread thread;           // joined on destruction, after a stop request when abandoned
};

// The delivery state of a unit split over several uploads.
struct SplitDelivery {
  std::size_t in_flight = 0;                 // parts posted and not answered yet
  bool failed = false;                       // a part was refused
  std::optional<parser::UnitCursor> cursor;  // set once the last part was accepted
};

class BatchPhase {
 public:
  BatchPhase(CursorStore& store, BatchAssembler& assembler, const PostBatchFn& post,
             parser::SourceKind source)
      : store_(store), assembler_(assembler), post_(post), source_(source) {}

  ~BatchPhase() {
    // Abandon whatever is still in flight: stop first, then the jthreads join quickly.
    for (auto& [id, upload] : in_flight_) upload.thread.request_stop();
  }

  Result<BatchPhaseTally> run() {
    // Fill both slots.
    for (std::size_t i = 0; i < kMaxUploadsInFlight; ++i) {
      auto more = assemble_and_post();
      if (!more) return std::move(more).error();
      if (!*more) break;
    }
    while (!in_flight_.empty()) {
      auto [id, result] = done_.pop();
      auto node = in_flight_.extract(id);
      node.mapped().thread.join();
      const api::IngestBatch& batch = *node.mapped().batch;
      const std::optional<UnitPart>& part = node.mapped().part;
      if (auto* err = std::get_if<api::ApiError>(&result)) {
        tally_.failed +=
            part ? part_refused(*part) : static_cast<std::uint32_t>(batch.unit_cursors.size());
        if (!tally_.first_error) tally_.first_error = *err;
        if (err->stops_source()) {
          tally_.stopped = true;
          if (auto s = finish_writes(); !s) return std::move(s).error();
          return tally_;  // the destructor abandons the upload still in flight
        }
      } else if (part) {
        if (auto s = part_accepted(*part, *node.mapped().batch); !s) return std::move(s).error();
      } else {
        const auto units = static_cast<std::uint32_t>(batch.unit_cursors.size());
        if (auto s = write_cursors(std::move(node.mapped().batch->fact_cursors),
                                   std::move(node.mapped().batch->unit_cursors));
            !s)
          return std::move(s).error();
        tally_.advanced += units;
      }
      auto more = assemble_and_post();
      if (!more) return std::move(more).error();
    }
    if (auto s = finish_writes(); !s) return std::move(s).error();
    return tally_;
  }

 private:
  // Assembles the next batch and starts its upload; false when no unit is left.
  Result<bool> assemble_and_post() {
    auto next = assembler_.next_batch(store_);
    if (!next) return std::move(next).error().to_error().context("run sync cycle");
    if (!next->has_value()) return false;
    const std::uint64_t id = next_upload_id_++;
    Upload& upload = in_flight_[id];
    upload.batch = std::make_unique<api::IngestBatch>(std::move(**next));
    upload.part = assembler_.last_part();
    if (upload.part) ++splits_[upload.part->unit].in_flight;
    api::IngestBatch* batch = upload.batch.get();
    upload.thread = std::jthread([this, id, batch](std::stop_token stop) {
      api::PostResult result = post_(*batch, stop);
      // Once the answer is in only the batch's cursors are read: its facts are freed here rather
      // than on the thread that assembles the next batch.
      batch->facts = {};
      batch->fact_texts = {};
      done_.push(id, std::move(result));
    });
    return true;
  }

  // A refused part fails its unit once; the unit's remaining parts are not sent this cycle.
  std::uint32_t part_refused(const UnitPart& part) {
    SplitDelivery& d = splits_[part.unit];
    --d.in_flight;
    if (d.failed) return 0;
    d.failed = true;
    d.cursor.reset();
    assembler_.abandon_unit(part.unit);
    return 1;
  }

  // An accepted part's fact cursors are written at once; the unit cursor only when every part of
  // the unit has been accepted, whatever order their answers came in.
  Status part_accepted(const UnitPart& part, api::IngestBatch& batch) {
    SplitDelivery& d = splits_[part.unit];
    --d.in_flight;
    if (part.last && !d.failed && !batch.unit_cursors.empty()) d.cursor = batch.unit_cursors[0];
    std::vector<parser::UnitCursor> units;
    if (d.cursor && d.in_flight == 0 && !d.failed) units.push_back(*d.cursor);
    const bool unit_done = !units.empty();
    if (auto s = write_cursors(std::move(batch.fact_cursors), std::move(units)); !s) return s;
    if (unit_done) {
      tally_.advanced += 1;
      splits_.erase(part.unit);
    }
    return {};
  }

  // Fact cursors first, then unit cursors, in one transaction, which the batches still waiting
  // for the store's writer share: a batch's thousands of rows cost one commit, and a failure
  // part-way leaves none of that transaction's cursors behind (their facts are then simply sent
  // again by a later cycle). The store writes them on its own thread while the next batch is
  // assembled; the next assembly's look-ups still see them. A failed write is told by the next
  // one or by finish_writes, and ends the cycle all the same.
  Status write_cursors(std::vector<api::FactCursorUpdate> facts,
                       std::vector<parser::UnitCursor> units) {
    if (auto s = store_.queue_batch_cursors(source_, std::move(facts), std::move(units)); !s)
      return std::move(s).error().to_error().context("run sync cycle");
    return {};
  }

  // Every accepted batch's cursors are in the database before the phase ends.
  Status finish_writes() {
    if (auto s = store_.flush_cursor_writes(); !s)
      return std::move(s).error().to_error().context("run sync cycle");
    return {};
  }

  CursorStore& store_;
  BatchAssembler& assembler_;
  const PostBatchFn& post_;
  parser::SourceKind source_;
  BatchPhaseTally tally_;
  std::uint64_t next_upload_id_ = 0;
  std::map<std::uint64_t, SplitDelivery> splits_;
  CompletionQueue done_;  // outlives the uploads that push into it
  std::map<std::uint64_t, Upload> in_flight_;
};

}  // namespace

PostBatchFn post_with(const api::IngestClient& client) {
  return [&client](const api::IngestBatch& batch, std::stop_token stop) {
    return api::post_batch(client, batch, stop);
  };
}

Result<BatchPhaseTally> run_batch_phase(CursorStore& store, const BatchHeaderTemplate& header,
                                        UnitSource units, BatchIdGenerator& ids,
                                        const PostBatchFn& post, SplitLimits limits) {
  BatchAssembler assembler(header, std::move(units), ids);
  assembler.set_split_limits(limits.split_above, limits.part_bytes);
  BatchPhase phase(store, assembler, post, header.source);
  return phase.run();
}

Result<BatchPhaseTally> run_batch_phase(CursorStore& store, const BatchHeaderTemplate& header,
                                        std::vector<ParsedUnit>& units, BatchIdGenerator& ids,
                                        const PostBatchFn& post, SplitLimits limits) {
  return run_batch_phase(store, header, units_from(units), ids, post, limits);
}

}  // namespace wendlow::sync
