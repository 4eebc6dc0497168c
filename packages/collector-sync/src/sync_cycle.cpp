#include "wendlow/sync/sync_cycle.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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
  std::jthread thread;  // joined on destruction, after a stop request when abandoned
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
      const auto units = static_cast<std::uint32_t>(batch.unit_cursors.size());
      if (auto* err = std::get_if<api::ApiError>(&result)) {
        tally_.failed += units;
        if (!tally_.first_error) tally_.first_error = *err;
        if (err->stops_source()) {
          tally_.stopped = true;
          return tally_;  // the destructor abandons the upload still in flight
        }
      } else {
        if (auto s = write_cursors(batch); !s) return std::move(s).error();
        tally_.advanced += units;
      }
      auto more = assemble_and_post();
      if (!more) return std::move(more).error();
    }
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
    const api::IngestBatch* batch = upload.batch.get();
    upload.thread = std::jthread(
        [this, id, batch](std::stop_token stop) { done_.push(id, post_(*batch, stop)); });
    return true;
  }

  // Fact cursors first, then unit cursors, in one transaction: a batch's thousands of rows cost
  // one commit, and a failure part-way leaves none of the batch's cursors behind (its facts are
  // then simply sent again by a later cycle).
  Status write_cursors(const api::IngestBatch& batch) {
    auto fail = [&](CursorStoreError e) {
      (void)store_.rollback();
      return std::move(e).to_error().context("run sync cycle");
    };
    if (auto s = store_.begin_write(); !s)
      return std::move(s).error().to_error().context("run sync cycle");
    if (auto s = store_.upsert_fact_cursors(source_, batch.fact_cursors); !s) {
      return fail(std::move(s).error());
    }
    for (const auto& cursor : batch.unit_cursors) {
      if (auto s = store_.upsert_unit_cursor(cursor, source_); !s)
        return fail(std::move(s).error());
    }
    if (auto s = store_.commit(); !s) return fail(std::move(s).error());
    return {};
  }

  CursorStore& store_;
  BatchAssembler& assembler_;
  const PostBatchFn& post_;
  parser::SourceKind source_;
  BatchPhaseTally tally_;
  std::uint64_t next_upload_id_ = 0;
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
                                        std::vector<ParsedUnit>& units, BatchIdGenerator& ids,
                                        const PostBatchFn& post) {
  BatchAssembler assembler(header, units, ids);
  BatchPhase phase(store, assembler, post, header.source);
  return phase.run();
}

}  // namespace wendlow::sync
