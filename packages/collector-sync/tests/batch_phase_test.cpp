// The batch phase with a scripted upload in place of the ingest client.
#include "wendlow/sync/batch_phase.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/platform/utf8.hpp"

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

// One unit with `n` messages of about 100 bytes each.
ParsedUnit big_unit(int n) {
  ParsedUnit u;
  parser::FileCursor c;
  c.file_path = "/t/big.jsonl";
  c.byte_offset = 7;
  u.cursor = c;
  for (int i = 0; i < n; ++i) {
    parser::MessageFact m;
    m.vendor_session_id = "big";
    m.vendor_message_id = "m" + std::to_string(1000 + i);  // all of one length
    u.facts.messages.push_back(m);
  }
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
    sqlite3_open(platform::path_to_utf8(dir_.path() / "c.sqlite3").c_str(), &other);
    sqlite3_exec(other, "DROP TABLE file_cursors", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post);
  ASSERT_FALSE(tally);
  EXPECT_EQ(tally.error().outermost(), "run sync cycle");
  EXPECT_EQ(rows(CursorTable::FactCursors), 0);  // rolled back with the failed unit cursor
}

// Small split limits stand in for the 10 MiB upload limit: a unit of more than three messages is
// split, six messages to a part.
SplitLimits small_parts() {
  const auto len =
      static_cast<std::uint64_t>(parser::fact_json(big_unit(1).facts.messages[0]).size());
  return SplitLimits{99 + 3 * (len + 1), 99 + 6 * (len + 1)};
}

TEST_F(BatchPhaseTest, AUnitTooLargeForOneUploadIsDeliveredInParts) {
  std::vector<ParsedUnit> list;
  list.push_back(unit(0));
  list.push_back(big_unit(60));
  list.push_back(unit(1));
  std::mutex mu;
  std::vector<api::IngestBatch> sent;
  PostBatchFn post = [&](const api::IngestBatch& b, std::stop_token) -> api::PostResult {
    std::lock_guard lock(mu);
    sent.push_back(b);
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post, small_parts());
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->advanced, 3u);
  EXPECT_EQ(tally->failed, 0u);
  ASSERT_GT(sent.size(), 4u);
  std::size_t big_facts = 0, big_cursors = 0;
  for (const auto& b : sent) {
    const bool big = !b.facts.messages.empty() && b.facts.messages[0].vendor_session_id == "big";
    if (!big) continue;
    EXPECT_LE(parser::facts_json_len(b.facts), static_cast<std::int64_t>(small_parts().part_bytes));
    EXPECT_EQ(b.fact_cursors.size(), b.facts.messages.size());
    big_facts += b.facts.messages.size();
    big_cursors += b.unit_cursors.size();
  }
  EXPECT_EQ(big_facts, 60u);
  EXPECT_EQ(big_cursors, 1u);  // only the last part carries the unit cursor
  EXPECT_EQ(rows(CursorTable::FactCursors), 62);
  EXPECT_EQ(rows(CursorTable::FileCursors), 3);
}

TEST_F(BatchPhaseTest, ARefusedPartLeavesTheUnitCursorAndTheNextCycleSendsOnlyTheRest) {
  std::vector<ParsedUnit> list;
  list.push_back(big_unit(60));
  std::atomic<int> calls{0};
  PostBatchFn refuse_second = [&](const api::IngestBatch&, std::stop_token) -> api::PostResult {
    // Answers in order, so the refusal is known before a third part is assembled.
    if (++calls == 2) return api::ApiError::simple(api::ApiError::Kind::InternalServerError);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, refuse_second, small_parts());
  ASSERT_TRUE(tally);
  EXPECT_EQ(tally->failed, 1u);
  EXPECT_EQ(tally->advanced, 0u);
  EXPECT_FALSE(tally->stopped);
  EXPECT_LE(calls.load(), 3);  // the remaining parts were not sent
  EXPECT_EQ(rows(CursorTable::FileCursors), 0);
  const std::int64_t accepted = rows(CursorTable::FactCursors);
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 60);

  // The next cycle: only the facts not accepted travel, then the unit cursor is written.
  std::vector<ParsedUnit> again;
  again.push_back(big_unit(60));
  std::atomic<std::size_t> resent{0};
  PostBatchFn accept = [&](const api::IngestBatch& b, std::stop_token) -> api::PostResult {
    resent += b.facts.messages.size();
    return api::IngestAck{};
  };
  auto second = run_batch_phase(*store_, header_, again, ids_, accept, small_parts());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->advanced, 1u);
  EXPECT_EQ(static_cast<std::int64_t>(resent.load()), 60 - accepted);
  EXPECT_EQ(rows(CursorTable::FactCursors), 60);
  EXPECT_EQ(rows(CursorTable::FileCursors), 1);
}

TEST_F(BatchPhaseTest, TheUnitCursorWaitsForAnEarlierPartAnsweredLater) {
  std::vector<ParsedUnit> list;
  list.push_back(big_unit(12));  // two parts
  std::atomic<int> calls{0};
  std::atomic<int> unit_rows_before_first_answer{-1};
  PostBatchFn post = [&](const api::IngestBatch& b, std::stop_token) -> api::PostResult {
    ++calls;
    if (b.unit_cursors.empty()) {
      // The first part answers after the last one was accepted and handled; its unit cursor
      // must still be waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sqlite3* other = nullptr;
      sqlite3_open(platform::path_to_utf8(dir_.path() / "c.sqlite3").c_str(), &other);
      sqlite3_exec(
          other, "SELECT COUNT(*) FROM file_cursors",
          [](void* out, int, char** values, char**) {
            *static_cast<std::atomic<int>*>(out) = std::atoi(values[0]);
            return 0;
          },
          &unit_rows_before_first_answer, nullptr);
      sqlite3_close(other);
    }
    return api::IngestAck{};
  };
  auto tally = run_batch_phase(*store_, header_, list, ids_, post, small_parts());
  ASSERT_TRUE(tally);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(unit_rows_before_first_answer.load(), 0);
  EXPECT_EQ(tally->advanced, 1u);
  EXPECT_EQ(rows(CursorTable::FileCursors), 1);

  // The same order, with the first part refused: the last part's facts are kept, the unit
  // cursor is not written.
  platform::testing::TempDir other;
  auto fresh = open_cursor_store(other.path() / "c.sqlite3", "org");
  ASSERT_TRUE(fresh);
  std::vector<ParsedUnit> list2;
  list2.push_back(big_unit(12));
  calls = 0;
  PostBatchFn refuse_first_late = [&](const api::IngestBatch& b,
                                      std::stop_token) -> api::PostResult {
    if (b.unit_cursors.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return api::ApiError::simple(api::ApiError::Kind::EnqueueFailed);
    }
    return api::IngestAck{};
  };
  auto t2 = run_batch_phase(*fresh, header_, list2, ids_, refuse_first_late, small_parts());
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->failed, 1u);
  EXPECT_EQ(t2->advanced, 0u);
  EXPECT_EQ(fresh->count_org_rows(CursorTable::FileCursors).value(), 0);
  EXPECT_GT(fresh->count_org_rows(CursorTable::FactCursors).value(), 0);
}

}  // namespace
}  // namespace wendlow::sync
