// The batch phase with a scripted upload in place of the ingest client.
#include "wendlow/sync/sync_cycle.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::sync {
namespace {

using parser::SourceKind;

ParsedUnit unit(int i) {
  ParsedUnit u;
  parser::FileCursor c;
  c.file_path = "/t/" + std::to_string(i) + ".jsonl";
  c.byte_offset = static_cast<std::uint64_t>(i);
  u.cursor = c;
  parser::MessageFact m;
  m.vendor_session_id = "s" + std::to_string(i);
  m.vendor_message_id = "m";
  u.facts.messages.push_back(m);
  return u;
}

std::vector<ParsedUnit> units(int n) {
  std::vector<ParsedUnit> out;
  for (int i = 0; i < n; ++i) out.push_back(unit(i));
  return out;
}

class BatchPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_cursor_store(dir_.path() / "c.sqlite3", "org");
    ASSERT_TRUE(s);
    store_.emplace(std::move(s).value());
  }
  std::int64_t rows(CursorTable t) { return store_->count_org_rows(t).value(); }

  platform::testing::TempDir dir_;
  std::optional<CursorStore> store_;
  BatchHeaderTemplate header_;
  BatchIdGenerator ids_{"desktop", 0};
};

TEST_F(BatchPhaseTest, AcceptedBatchesWriteTheirCursorsAndAtMostTwoAreInFlight) {
  auto list = units(35);  // four batches
  std::atomic<int> in_flight{0}, most{0};
  PostBatchFn post = [&](const api::IngestBatch&, std::stop_token) -> api::PostResult {
    const int now = ++in_flight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --in_flight;
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post);
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->advanced, 35u);
  EXPECT_EQ(tally->failed, 0u);
  EXPECT_FALSE(tally->first_error);
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(rows(CursorTable::FileCursors), 35);
  EXPECT_EQ(rows(CursorTable::FactCursors), 35);
}

TEST_F(BatchPhaseTest, RejectionsCountTheirUnitsAndTheFirstOneIsKept) {
  auto list = units(25);  // batches of 10, 10, 5
  std::atomic<int> calls{0};
  PostBatchFn post = [&](const api::IngestBatch& b, std::stop_token) -> api::PostResult {
    ++calls;
    if (b.unit_cursors.size() == 10) {
      return api::ApiError::simple(b.collector_batch_id == "desktop-1"
                                       ? api::ApiError::Kind::InternalServerError
                                       : api::ApiError::Kind::PayloadTooLarge);
    }
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post);
  ASSERT_TRUE(tally);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(tally->failed, 20u);
  EXPECT_EQ(tally->advanced, 5u);
  EXPECT_FALSE(tally->stopped);
  ASSERT_TRUE(tally->first_error);
  EXPECT_EQ(rows(CursorTable::FileCursors), 5);
}

TEST_F(BatchPhaseTest, AStoppingRejectionAbandonsTheUploadInFlight) {
  auto list = units(30);
  std::atomic<bool> abandoned{false};
  PostBatchFn post = [&](const api::IngestBatch& b, std::stop_token stop) -> api::PostResult {
    if (b.collector_batch_id == "desktop-1") {
      // Slow; answers only once it is told to stop.
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      abandoned = true;
      return api::IngestAck{};
    }
    return api::ApiError::unauthorized("revoked");
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post);
  ASSERT_TRUE(tally);
  EXPECT_TRUE(tally->stopped);
  EXPECT_TRUE(abandoned.load());
  EXPECT_EQ(tally->failed, 10u);
  EXPECT_EQ(tally->advanced, 0u);
  EXPECT_EQ(tally->first_error->display(), "unauthorized: revoked");
  EXPECT_EQ(rows(CursorTable::FileCursors), 0);  // the abandoned batch's cursors are not written
  EXPECT_EQ(ids_.next_batch_id(), "desktop-3");  // no third batch was assembled
}

TEST_F(BatchPhaseTest, AFailedCursorWriteEndsThePhaseAndLeavesNoneOfTheBatch) {
  auto list = units(3);
  PostBatchFn post = [&](const api::IngestBatch&, std::stop_token) -> api::PostResult {
    // The unit cursor table disappears while the batch is on its way: the fact cursors are
    // written, the unit cursors fail.
    sqlite3* other = nullptr;
    sqlite3_open((dir_.path() / "c.sqlite3").c_str(), &other);
    sqlite3_exec(other, "DROP TABLE file_cursors", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post);
  ASSERT_FALSE(tally);
  EXPECT_EQ(tally.error().outermost(), "run sync cycle");
  EXPECT_EQ(rows(CursorTable::FactCursors), 0);  // rolled back with the failed unit cursor
}

}  // namespace
}  // namespace wendlow::sync
