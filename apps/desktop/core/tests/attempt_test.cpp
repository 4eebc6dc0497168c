#include "wendlow/desktop/attempt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "support/sync_fixture.hpp"

namespace wendlow::desktop {
namespace {

using embedder::SourceOutcome;
using testing::SyncRig;

SourceOutcome source(parser::SourceKind kind, std::optional<std::string> error,
                     std::uint32_t advanced, std::uint32_t failed) {
  SourceOutcome o;
  o.source = kind;
  o.first_error = std::move(error);
  o.advanced = advanced;
  o.failed = failed;
  return o;
}

struct AttemptRig : SyncRig {
  AttemptRig() {
    bus_.modify([](AppSnapshot& s) {
      s.status = SyncStatus::watching();
      s.org_id = "org_before";
    });
  }
  AppSnapshot run(Settings& settings) {
    run_sync_attempt(bus_, settings, env_);
    return bus_.snapshot();
  }
  AppSnapshot run() { return run(settings_); }

  AppStateBus bus_;
  Settings settings_{true, false};
};

class AttemptTest : public ::testing::Test, public AttemptRig {};

TEST_F(AttemptTest, NotConnectedOnlyWarnsAndClearsTheOrganisation) {
  const AppSnapshot s = run();
  EXPECT_EQ(messages(), std::vector<std::string>{"sync skipped: not connected"});
  EXPECT_EQ(logs()[0].level, LogLevel::kWarn);
  EXPECT_EQ(s.org_id, std::nullopt);
  EXPECT_EQ(s.status, SyncStatus::watching());
  EXPECT_EQ(s.claude_files, 0u);  // counts not refreshed
  EXPECT_TRUE(cycles().empty());
}

TEST_F(AttemptTest, PreconditionsInOrderWithTheirStatusAndEvent) {
  struct Case {
    std::string name;
    std::function<void(AttemptRig&)> arrange;
    LogLevel level;
    std::string message;
    std::optional<std::string> error_field;  // a part of the `error` field, when it has one
    SyncStatus status;
    std::optional<std::string> org_id;
  };
  const std::vector<Case> cases = {
      {"unparsable connection",
       [](AttemptRig& t) { std::ofstream(t.state_.path() / "connection.json") << "{nope"; },
       LogLevel::kError, "sync skipped: connection read failed", "parse ",
       SyncStatus::error("connection read failed - sign in again"), "org_before"},
      {"no ingest URL", [](AttemptRig& t) { t.connect("org_1", "  "); }, LogLevel::kWarn,
       "sync skipped: connection missing ingest URL", "connection is missing an ingest URL",
       SyncStatus::error("connection missing ingest URL - sign in again"), "org_1"},
      {"keychain fails",
       [](AttemptRig& t) {
         t.connect();
         t.store_.fail_with(Error("store locked"));
       },
       LogLevel::kError, "sync skipped: keychain read failed",
       "read Collector Credential from OS keychain",
       SyncStatus::error("keychain read failed - sign in again"), "org_1"},
      {"no secret", [](AttemptRig& t) { t.connect(); }, LogLevel::kWarn,
       "sync skipped: no Collector Credential in keychain", std::nullopt,
       SyncStatus::error("no credential - sign in again"), "org_1"},
      {"no home",
       [](AttemptRig& t) {
         t.connect();
         t.store_secret();
         t.env_.home_dir = [] { return std::optional<std::filesystem::path>(); };
       },
       LogLevel::kError, "sync skipped: no home directory", std::nullopt, SyncStatus::watching(),
       "org_1"},
  };
  for (const auto& c : cases) {
    AttemptRig t;
    c.arrange(t);
    const AppSnapshot s = t.run();
    SCOPED_TRACE(c.name);
    const auto logs = t.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, c.level);
    EXPECT_EQ(logs[0].message, c.message);
    if (c.error_field) {
      ASSERT_EQ(logs[0].fields.size(), 1u);
      EXPECT_EQ(logs[0].fields[0].first, "error");
      EXPECT_NE(logs[0].fields[0].second.display().find(*c.error_field), std::string::npos)
          << logs[0].fields[0].second.display();
      // Only the outermost message: no cause after it.
      EXPECT_EQ(logs[0].fields[0].second.display().find("store locked"), std::string::npos);
    } else {
      EXPECT_TRUE(logs[0].fields.empty());
    }
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.org_id, c.org_id);
    EXPECT_TRUE(t.cycles().empty());
    EXPECT_EQ(s.claude_files, 0u);
    EXPECT_EQ(t.settings_, (Settings{true, false}));
  }
}

TEST_F(AttemptTest, CleanCycleFinishesWatchingCountsAndBackfills) {
  connect();
  store_secret();
  std::vector<SyncStatus> during;
  script_cycle([&](const embedder::SyncCycleArgs&) {
    during.push_back(bus_.snapshot().status);
    return Result<std::vector<SourceOutcome>>(std::vector<SourceOutcome>{});
  });
  AppSnapshot s = run();
  EXPECT_EQ(during, std::vector<SyncStatus>{SyncStatus::syncing()});
  ASSERT_EQ(cycles().size(), 1u);
  const auto args = cycles()[0];
  EXPECT_EQ(args.org_id, "org_1");
  EXPECT_EQ(args.collector_secret, "s3cret");
  EXPECT_EQ(args.ingest_url, "http://127.0.0.1:9/ingest");
  EXPECT_EQ(args.home_dir, home_.path().string());
  EXPECT_EQ(args.client_label, "desktop");
  EXPECT_EQ(args.now_ms, 1'700'000'000'000);
  EXPECT_EQ(args.backfill_window, 0);
  const auto logs = this->logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, LogLevel::kInfo);
  EXPECT_EQ(logs[0].message, "sync cycle finished");
  EXPECT_EQ(logs[0].fields, (decltype(logs[0].fields){{"advanced", std::uint32_t{0}},
                                                      {"failed", std::uint32_t{0}}}));
  EXPECT_EQ(s.status, SyncStatus::watching());
  EXPECT_EQ(s.org_id, "org_1");
  EXPECT_EQ(s.claude_files, 2u);
  EXPECT_EQ(s.codex_files, 1u);
  EXPECT_EQ(settings_, (Settings{true, true}));
  // Once backfilled, the next attempt syncs incrementally.
  run();
  EXPECT_EQ(cycles().at(1).backfill_window, 255);
}

TEST_F(AttemptTest, OutcomesGiveTheirStatusAndEvent) {
  struct Case {
    std::string name;
    Result<std::vector<SourceOutcome>> cycle;
    SyncStatus status;
    bool backfilled;
    std::string first_error, setup_error;
    std::uint32_t advanced, failed;
  };
  using parser::SourceKind;
  const std::vector<Case> cases = {
      {"source error with progress",
       std::vector<SourceOutcome>{source(SourceKind::Claude, "post batch: 500", 5, 1)},
       SyncStatus::watching(), false, "post batch: 500", "", 5, 1},
      {"source error without progress",
       std::vector<SourceOutcome>{source(SourceKind::Claude, std::nullopt, 0, 0),
                                  source(SourceKind::Codex, "first", 0, 2),
                                  source(SourceKind::Cursor, "second", 0, 1)},
       SyncStatus::error("first"), false, "first", "", 0, 3},
      {"cycle failed as a whole", Error("disk I/O error").context("open cursor store"),
       SyncStatus::error("open cursor store"), false, "", "open cursor store", 0, 0},
      {"sums wrap at 32 bits",
       std::vector<SourceOutcome>{source(SourceKind::Claude, std::nullopt, 4294967295u, 0),
                                  source(SourceKind::Codex, std::nullopt, 2, 0)},
       SyncStatus::watching(), true, "", "", 1, 0},
  };
  for (const auto& c : cases) {
    AttemptRig t;
    t.connect();
    t.store_secret();
    t.script_cycle([&](const embedder::SyncCycleArgs&) { return c.cycle; });
    const AppSnapshot s = t.run();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(t.settings_.backfilled, c.backfilled);
    EXPECT_EQ(s.claude_files, 2u);
    const auto logs = t.logs();
    ASSERT_EQ(logs.size(), 1u);
    if (c.backfilled) {
      EXPECT_EQ(logs[0].message, "sync cycle finished");
      EXPECT_EQ(logs[0].fields,
                (decltype(logs[0].fields){{"advanced", c.advanced}, {"failed", c.failed}}));
    } else {
      EXPECT_EQ(logs[0].level, LogLevel::kWarn);
      EXPECT_EQ(logs[0].message, "sync cycle failed");
      EXPECT_EQ(logs[0].fields, (decltype(logs[0].fields){{"advanced", c.advanced},
                                                          {"failed", c.failed},
                                                          {"first_error", c.first_error},
                                                          {"setup_error", c.setup_error}}));
    }
  }
}

TEST_F(AttemptTest, ThrowingCycleIsACrashedTask) {
  connect();
  store_secret();
  script_cycle([](const embedder::SyncCycleArgs&) -> Result<std::vector<SourceOutcome>> {
    throw std::runtime_error("boom");
  });
  const AppSnapshot s = run();
  EXPECT_EQ(s.status, SyncStatus::error("sync task crashed"));
  EXPECT_EQ(s.claude_files, 2u);  // counts still refreshed
  EXPECT_FALSE(settings_.backfilled);
  const auto logs = this->logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].level, LogLevel::kError);
  EXPECT_EQ(logs[0].message, "sync task panicked");
  ASSERT_EQ(logs[0].fields.size(), 1u);
  EXPECT_NE(logs[0].fields[0].second.display().find("boom"), std::string::npos);
}

TEST_F(AttemptTest, NoEventCarriesTheSecret) {
  connect();
  store_secret();
  script_cycle([](const embedder::SyncCycleArgs&) -> Result<std::vector<SourceOutcome>> {
    return Error("s3cret rejected").context("build ingest client");
  });
  run();
  for (const auto& e : logs()) {
    for (const auto& [name, value] : e.fields) {
      EXPECT_EQ(value.display().find("s3cret"), std::string::npos) << name;
    }
  }
}

TEST(FoldTest, FirstErrorIsTheFirstSourcesAndAnEmptyListIsClean) {
  EXPECT_EQ(fold_source_outcomes({}), SyncOutcome{});
  const auto folded = fold_source_outcomes({source(parser::SourceKind::Claude, "a", 1, 2),
                                            source(parser::SourceKind::Codex, "b", 3, 4)});
  EXPECT_EQ(folded, (SyncOutcome{"a", std::nullopt, 4, 6}));
}

}  // namespace
}  // namespace wendlow::desktop
