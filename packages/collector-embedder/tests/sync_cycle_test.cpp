// End-to-end sync cycles: real transcript files in a temporary home, a real cursor database in a
// temporary state folder, and a scripted ingest service on 127.0.0.1.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "fake_ingest.hpp"
#include "support/unreadable_file.hpp"
#include "wendlow/api/client.hpp"
#include "wendlow/embedder/sync.hpp"
#include "wendlow/platform/files.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/platform/utf8.hpp"
#include "wendlow/sync/cursor_store.hpp"

namespace wendlow::embedder {
namespace {

namespace fs = std::filesystem;
using parser::SourceKind;
using wendlow::testing::FakeIngestServer;
using wendlow::testing::RecordedRequest;
using wendlow::testing::ScriptedReply;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string user_line(const std::string& uuid, const std::string& text) {
  return R"({"type":"user","uuid":")" + uuid + R"(","sessionId":"s-)" + uuid +
         R"(","timestamp":"2026-12-01T10:00:00Z","message":{"role":"user","content":")" + text +
         R"("}})";
}

class SyncCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "home" / ".claude" / "projects" / "p");
    fs::create_directories(root_ / "home" / ".codex" / "sessions" / "2026");
    fs::create_directories(root_ / "state");
  }

  fs::path claude_file(int i) const {
    return root_ / "home" / ".claude" / "projects" / "p" / ("s" + std::to_string(i) + ".jsonl");
  }
  void write_claude(int i, int lines) {
    std::ofstream out(claude_file(i), std::ios::trunc);
    for (int l = 0; l < lines; ++l) {
      out << user_line(std::to_string(i) + "-" + std::to_string(l), "hello " + std::to_string(l))
          << "\n";
    }
  }
  void append_claude(int i, const std::string& line) {
    std::ofstream out(claude_file(i), std::ios::app);
    out << line << "\n";
  }
  void write_codex(const std::string& name) {
    std::ofstream out(root_ / "home" / ".codex" / "sessions" / "2026" / name);
    out << R"({"type":"session_meta","timestamp":"2026-12-01T10:00:00Z","payload":{"id":"cx-1","timestamp":"2026-12-01T10:00:00Z","cwd":"/nonexistent/wendlow-test"}})"
        << "\n";
  }

  SyncCycleArgs args(const FakeIngestServer& server) const {
    SyncCycleArgs a;
    a.ingest_url = server.base_url();
    a.collector_secret = "test-secret";
    a.org_id = "org-1";
    a.home_dir = (root_ / "home").string();
    a.now_ms = now_ms_;
    a.backfill_window = 0;
    return a;
  }
  std::vector<SourceOutcome> cycle(const FakeIngestServer& server) {
    auto r = run_sync_cycle(args(server));
    EXPECT_TRUE(r) << (r ? "" : r.error().what());
    return r ? std::move(r).value() : std::vector<SourceOutcome>{};
  }
  sync::CursorStore store() {
    return std::move(
        sync::open_cursor_store(root_ / "state" / "cursors-org-1.sqlite3", "org-1").value());
  }

  static boost::json::value body_json(const RecordedRequest& r) {
    auto [ok, json] = FakeIngestServer::gunzip(r.body);
    EXPECT_TRUE(ok) << "request body is not gzip";
    return boost::json::parse(json);
  }
  static std::size_t messages_in(const RecordedRequest& r) {
    return body_json(r).at("facts").at("messages").as_array().size();
  }

  platform::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  platform::testing::ScopedEnv state_dir_{"WENDLOW_STATE_DIR",
                                          platform::path_to_utf8(root_ / "state")};
  std::int64_t now_ms_ = now_ms();
};

TEST_F(SyncCycleTest, AcceptedBatchesAdvanceCursorsAndASecondCycleSendsNothing) {
  write_claude(1, 2);
  write_codex("rollout-1.jsonl");
  FakeIngestServer server;
  auto outcomes = cycle(server);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].source, SourceKind::Claude);
  EXPECT_EQ(outcomes[0].files_listed, 1u);
  EXPECT_EQ(outcomes[0].advanced, 1u);
  EXPECT_EQ(outcomes[1].advanced, 1u);
  EXPECT_EQ(outcomes[2].source, SourceKind::Cursor);
  EXPECT_EQ(outcomes[2].files_listed, 0u);
  EXPECT_FALSE(outcomes[2].first_error);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto first = body_json(reqs[0]);
  EXPECT_EQ(first.at("batch").at("source").as_string(), "claude");
  EXPECT_EQ(first.at("batch").at("collector_batch_id").as_string(),
            "desktop-" + std::to_string(now_ms_ + 1));
  EXPECT_EQ(body_json(reqs[1]).at("batch").at("collector_batch_id").as_string(),
            "desktop-" + std::to_string(now_ms_ + 2));  // the counter runs on across sources
  EXPECT_EQ(messages_in(reqs[0]), 2u);
  EXPECT_EQ(reqs[0].header("X-Wendlow-Collector-Secret"), "test-secret");

  auto s = store();
  EXPECT_EQ(*s.last_complete_sync().value(), now_ms_);
  auto cursor = s.load_file_cursor(SourceKind::Claude, claude_file(1).string());
  ASSERT_TRUE(cursor && cursor->has_value());
  EXPECT_EQ((*cursor)->byte_offset, fs::file_size(claude_file(1)));

  auto again = cycle(server);
  EXPECT_EQ(again[0].files_listed, 1u);
  EXPECT_EQ(again[0].files_changed, 0u);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(SyncCycleTest, AnAppendedLineSendsOnlyTheNewFacts) {
  write_claude(1, 3);
  FakeIngestServer server;
  cycle(server);
  ASSERT_EQ(server.request_count(), 1u);
  append_claude(1, user_line("new", "appended"));
  auto outcomes = cycle(server);
  EXPECT_EQ(outcomes[0].files_changed, 1u);
  EXPECT_EQ(outcomes[0].advanced, 1u);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const auto body = body_json(reqs[1]);
  const auto& messages = body.at("facts").at("messages").as_array();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].at("vendor_message_id").as_string(), "new");
}

TEST_F(SyncCycleTest, ServerErrorsAdvanceNothing) {
  for (int status : {500, 413}) {
    SCOPED_TRACE(status);
    write_claude(1, 1);
    FakeIngestServer server([status](const RecordedRequest&, std::size_t) {
      return ScriptedReply{status, "{}"};
    });
    auto outcomes = cycle(server);
    EXPECT_EQ(outcomes[0].advanced, 0u);
    EXPECT_EQ(outcomes[0].failed, 1u);
    EXPECT_FALSE(outcomes[0].stopped);
    EXPECT_EQ(outcomes[0].first_error,
              status == 500 ? "internal server error" : "payload too large");
    {
      // Closed again before the folder goes (Windows removes no open file).
      auto s = store();
      EXPECT_FALSE(s.last_complete_sync().value().has_value());
      EXPECT_FALSE(s.load_file_cursor(SourceKind::Claude, claude_file(1).string())->has_value());
    }
    // The next cycle sends the same unit again.
    server.set_script({});
    auto retry = cycle(server);
    EXPECT_EQ(retry[0].advanced, 1u);
    fs::remove_all(root_ / "state");
    fs::create_directories(root_ / "state");
  }
}

TEST_F(SyncCycleTest, StoppingRejectionsEndOnlyTheirSource) {
  struct Case {
    int status;
    std::string body, display;
  };
  const Case cases[] = {
      {401, R"({"reason":"revoked"})", "unauthorized: revoked"},
      {426, R"({"detail":"update"})", "upgrade required: update"},
      {429, "", "rate limited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fs::remove_all(root_ / "state");
    fs::create_directories(root_ / "state");
    for (int i = 0; i < 12; ++i) write_claude(i, 1);  // two claude batches
    write_codex("rollout-1.jsonl");
    FakeIngestServer server([&c](const RecordedRequest& r, std::size_t) {
      auto [ok, json] = FakeIngestServer::gunzip(r.body);
      if (json.find(R"("source":"claude")") != std::string::npos) {
        ScriptedReply reply{c.status, c.body};
        return reply;
      }
      return ScriptedReply{};
    });
    auto outcomes = cycle(server);
    EXPECT_TRUE(outcomes[0].stopped);
    EXPECT_EQ(outcomes[0].first_error, c.display);
    EXPECT_GE(outcomes[0].failed, 2u);  // the units of the rejected batch (10 or 2)
    EXPECT_EQ(outcomes[0].advanced, 0u);
    EXPECT_EQ(outcomes[1].advanced, 1u);  // codex still syncs
    EXPECT_FALSE(outcomes[1].stopped);
    EXPECT_FALSE(store().last_complete_sync().value().has_value());
  }
}

TEST_F(SyncCycleTest, RejectionArrivingFirstAbandonsTheAcceptedBatch) {
  for (int i = 0; i < 12; ++i) write_claude(i, 1);
  const std::string first_id = "desktop-" + std::to_string(now_ms_ + 1);
  FakeIngestServer server([first_id](const RecordedRequest& r, std::size_t) {
    auto [ok, json] = FakeIngestServer::gunzip(r.body);
    if (json.find(first_id) != std::string::npos) {
      ScriptedReply slow;  // accepted, but only after the rejection has arrived
      slow.delay = std::chrono::milliseconds(800);
      return slow;
    }
    return ScriptedReply{401, "{}"};
  });
  auto outcomes = cycle(server);
  EXPECT_TRUE(outcomes[0].stopped);
  EXPECT_EQ(outcomes[0].failed, 2u);  // the rejected second batch only
  EXPECT_EQ(outcomes[0].advanced, 0u);
  EXPECT_EQ(store().count_org_rows(sync::CursorTable::FileCursors).value(), 0);
  EXPECT_EQ(store().count_org_rows(sync::CursorTable::FactCursors).value(), 0);
}

TEST_F(SyncCycleTest, PolicyUnavailableIsRetriedThenReported) {
  write_claude(1, 1);
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    return ScriptedReply{503, R"({"error":"policy_unavailable"})"};
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcomes = cycle(server);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(1750));  // waits of 250, 500 and 1000 ms
  EXPECT_EQ(outcomes[0].first_error, "transport error: policy_unavailable after 4 attempts");
  EXPECT_EQ(outcomes[0].failed, 1u);
  EXPECT_FALSE(outcomes[0].stopped);
}

TEST_F(SyncCycleTest, InvalidByteInOneLineDeliversEveryOtherLine) {
  {
    std::ofstream out(claude_file(1), std::ios::binary);
    out << user_line("a", "first") << "\n"
        << "{\"type\":\"user\",\"uuid\":\"bad\",\"message\":{\"content\":\"\xff\xfe\"}}\n"
        << user_line("b", "second") << "\n";
  }
  FakeIngestServer server;
  auto outcomes = cycle(server);
  EXPECT_EQ(outcomes[0].failed, 0u);
  EXPECT_EQ(outcomes[0].advanced, 1u);
  EXPECT_FALSE(outcomes[0].first_error);
  ASSERT_EQ(server.request_count(), 1u);
  const auto body = body_json(server.requests()[0]);
  const auto& messages = body.at("facts").at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("vendor_message_id").as_string(), "a");
  EXPECT_EQ(messages[1].at("vendor_message_id").as_string(), "b");
  // Delivered once: the unchanged file is not selected again.
  auto again = cycle(server);
  EXPECT_EQ(again[0].files_changed, 0u);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(SyncCycleTest, ATranscriptTooLargeForOneUploadIsDeliveredInPartsAndResumes) {
  // 200 messages against parts of about 20 of them stand in for a transcript whose facts are
  // several times the 10 MiB upload limit.
  write_claude(1, 200);
  const auto one = fs::file_size(claude_file(1)) / 200;
  sync::SplitLimits small{20 * one, 20 * one};
  // The fourth upload fails: the first cycle delivers part of the unit and leaves its cursor.
  std::atomic<int> calls{0};
  FakeIngestServer server([&calls](const RecordedRequest&, std::size_t) {
    return ++calls == 4 ? ScriptedReply{500, "{}"} : ScriptedReply{};
  });
  auto a = args(server);
  a.limits.split = small;
  auto first = run_sync_cycle(a);
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_EQ((*first)[0].failed, 1u);
  EXPECT_EQ((*first)[0].advanced, 0u);
  EXPECT_FALSE(store().load_file_cursor(SourceKind::Claude, claude_file(1).string())->has_value());

  auto second = run_sync_cycle(a);
  ASSERT_TRUE(second) << second.error().what();
  EXPECT_EQ((*second)[0].failed, 0u);
  EXPECT_EQ((*second)[0].advanced, 1u);
  EXPECT_TRUE(store().load_file_cursor(SourceKind::Claude, claude_file(1).string())->has_value());

  // Every message arrived in an accepted upload, and none twice.
  std::multiset<std::string> delivered;
  const auto reqs = server.requests();
  ASSERT_GT(reqs.size(), 8u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    if (i == 3) continue;  // refused
    EXPECT_LE(reqs[i].body.size(), api::kMaxBodyBytes);
    const auto body = body_json(reqs[i]);
    for (const auto& m : body.at("facts").at("messages").as_array()) {
      delivered.insert(std::string(m.at("vendor_message_id").as_string()));
    }
  }
  EXPECT_EQ(delivered.size(), 200u);
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()).size(), 200u);
}

TEST_F(SyncCycleTest, ASilentServiceEndsTheCycleWithinABoundedTime) {
  // The service takes every connection and request and never answers. With a 1 s low-speed time
  // and one attempt per batch, each source gives up after its first batch: the cycle ends in a
  // few seconds, not after every batch's attempts of 120 s each.
  constexpr auto kSilentServiceBound = std::chrono::seconds(15);
  for (int i = 0; i < 25; ++i) write_claude(i, 1);  // three claude batches
  write_codex("rollout-1.jsonl");
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply r;
    r.delay = std::chrono::hours(1);
    return r;
  });
  auto a = args(server);
  a.limits.max_retries = 0;
  a.limits.low_speed_time = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto r = run_sync_cycle(a);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_LT(elapsed, kSilentServiceBound);
  for (int source : {0, 1}) {
    SCOPED_TRACE(source);
    EXPECT_TRUE((*r)[source].stopped);
    EXPECT_EQ((*r)[source].advanced, 0u);
    ASSERT_TRUE((*r)[source].first_error);
    EXPECT_EQ((*r)[source].first_error->rfind("transport error: http send failed: ", 0), 0u);
  }
  // Claude's third batch was never assembled: the source stopped after its first failure.
  EXPECT_LE(server.request_count(), 3u);
  EXPECT_FALSE(store().last_complete_sync().value().has_value());
}

TEST_F(SyncCycleTest, UnreadableTranscriptIsCountedAndSkipped) {
  write_claude(1, 1);
  write_claude(2, 1);
  testing::UnreadableFile unreadable(claude_file(2));
  if (!unreadable.binds()) GTEST_SKIP() << "file modes do not bind root";
  FakeIngestServer server;
  auto outcomes = cycle(server);
  EXPECT_EQ(outcomes[0].files_changed, 2u);
  EXPECT_EQ(outcomes[0].failed, 1u);
  EXPECT_EQ(outcomes[0].advanced, 1u);
  EXPECT_EQ(outcomes[0].first_error, "unreadable transcript");
  EXPECT_FALSE(store().last_complete_sync().value().has_value());
}

TEST_F(SyncCycleTest, SetupFailuresCarryTheirContext) {
  FakeIngestServer server;
  const auto db = root_ / "state" / "cursors-org-1.sqlite3";
  {
    auto s = store();
    ASSERT_TRUE(s.set_meta("last_complete_sync_at_ms", "soon"));
  }
  auto r = run_sync_cycle(args(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "read last complete sync");
  fs::remove(db);
  fs::create_directories(db);  // a folder where the database file should be
  auto r2 = run_sync_cycle(args(server));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().outermost(), "open cursor store");
}

TEST_F(SyncCycleTest, ADamagedCursorDatabaseIsMovedAsideAndTheCycleDelivers) {
  const auto db = root_ / "state" / "cursors-org-1.sqlite3";
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"not a database",
       [&] {
         std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
         std::ofstream(db.string() + "-wal", std::ios::binary) << "junk";
       }},
      {"malformed image",
       [&] {
         {
           auto s = store();
           for (int i = 0; i < 200; ++i) {
             ASSERT_TRUE(s.set_meta("k" + std::to_string(i), std::string(500, 'v')));
           }
         }
         // A closed store leaves its last pages in the log; the damage is to the file itself, so
         // they are copied into it first.
         sqlite3* raw = nullptr;
         ASSERT_EQ(sqlite3_open(platform::path_to_utf8(db).c_str(), &raw), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(raw);
         // Overwrite the schema page after the file header.
         std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(100);
         f << std::string(3000, '\xff');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "state");
    fs::create_directories(root_ / "state");
    write_claude(1, 2);
    c.damage();
    FakeIngestServer server;
    auto r = run_sync_cycle(args(server));
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ((*r)[0].advanced, 1u);
    EXPECT_EQ(server.request_count(), 1u);
    ASSERT_TRUE((*r)[0].notice);
    EXPECT_NE((*r)[0].notice->find("damaged"), std::string::npos);
    EXPECT_NE(outcomes_json(*r).find("\"notice\":"), std::string::npos);
    // The damaged file is kept under a name that says so; the new database works.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "state")) {
      names.push_back(e.path().filename().string());
    }
    const auto damaged = std::count_if(names.begin(), names.end(), [](const std::string& n) {
      return n.find("cursors-org-1.sqlite3.damaged-") == 0 && n.find("-wal") == std::string::npos;
    });
    EXPECT_EQ(damaged, 1) << ::testing::PrintToString(names);
    auto again = run_sync_cycle(args(server));
    ASSERT_TRUE(again) << again.error().what();
    EXPECT_FALSE((*again)[0].notice);
    EXPECT_EQ((*again)[0].files_changed, 0u);
  }
}

TEST_F(SyncCycleTest, TwoCyclesAtOnceUploadEachFactOnce) {
  for (int i = 0; i < 15; ++i) write_claude(i, 2);
  FakeIngestServer server([](const RecordedRequest&, std::size_t) {
    ScriptedReply slow;  // keeps the first cycle busy while the second starts
    slow.delay = std::chrono::milliseconds(150);
    return slow;
  });
  std::optional<Result<std::vector<SourceOutcome>>> results[2];
  {
    std::jthread a([&] { results[0].emplace(run_sync_cycle(args(server))); });
    std::jthread b([&] { results[1].emplace(run_sync_cycle(args(server))); });
  }
  std::uint32_t advanced = 0;
  for (auto& r : results) {
    ASSERT_TRUE(*r) << r->error().what();
    EXPECT_EQ((**r)[0].failed, 0u);
    advanced += (**r)[0].advanced;
  }
  EXPECT_EQ(advanced, 15u);  // each unit in one of the two cycles
  std::multiset<std::string> ids;
  for (const auto& req : server.requests()) {
    const auto body = body_json(req);
    for (const auto& m : body.at("facts").at("messages").as_array()) {
      ids.insert(std::string(m.at("vendor_message_id").as_string()));
    }
  }
  EXPECT_EQ(ids.size(), 30u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 30u);
}

TEST_F(SyncCycleTest, ACycleThatCannotTakeTheLockEndsWithoutUploading) {
  write_claude(1, 1);
  FakeIngestServer server;
  auto held = platform::lock_file_exclusive(root_ / "state" / "cursors-org-1.sqlite3.lock",
                                            std::chrono::milliseconds(0));
  ASSERT_TRUE(held && held->has_value());
  auto a = args(server);
  a.limits.lock_wait = std::chrono::milliseconds(200);
  auto r = run_sync_cycle(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "lock cursor database");
  EXPECT_NE(r.error().what().find("another sync cycle"), std::string::npos) << r.error().what();
  EXPECT_EQ(server.request_count(), 0u);
  held->reset();
  auto after = run_sync_cycle(a);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(SyncCutoff, Windows) {
  const std::int64_t now = 100LL * 86400000 * 365;
  const std::int64_t day = 86400000;
  EXPECT_EQ(sync_cutoff_ms(now, 0, false, std::nullopt), now - 7 * day);
  EXPECT_EQ(sync_cutoff_ms(now, 1, false, std::nullopt), now - 30 * day);
  EXPECT_EQ(sync_cutoff_ms(now, 2, false, std::nullopt), now - 365 * day);
  EXPECT_EQ(sync_cutoff_ms(now, 255, false, std::nullopt), now - day);
  EXPECT_EQ(sync_cutoff_ms(now, 255, true, std::nullopt), now - 7 * day);  // replay
  EXPECT_EQ(sync_cutoff_ms(now, 3, true, now - 3 * day), now - 4 * day);   // replay needs 255
  EXPECT_EQ(sync_cutoff_ms(now, 255, false, now + 5 * day), now - day);
  EXPECT_EQ(sync_cutoff_ms(now, 255, false, now - 730 * day), now - 365 * day);
  EXPECT_EQ(sync_cutoff_ms(now, 255, false, now - 3 * day), now - 4 * day);
}

}  // namespace
}  // namespace wendlow::embedder
