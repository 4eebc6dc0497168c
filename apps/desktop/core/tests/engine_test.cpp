#include "wendlow/desktop/engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/sync_fixture.hpp"
#include "wendlow/desktop/testing/fake_engine_clock.hpp"

namespace wendlow::desktop {
namespace {

using namespace std::chrono_literals;
using embedder::SourceOutcome;
using testing::FakeEngineClock;

constexpr std::int64_t kPeriod = 300'000;

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class EngineTest : public ::testing::Test, public testing::SyncRig {
 protected:
  EngineTest() {
    connect();
    store_secret();
    settings_path_ = state_.path() / "settings.json";
    // Every cycle notes the fake time at which it ran.
    script_cycle([this](const embedder::SyncCycleArgs&) {
      std::lock_guard g(mu_);
      attempt_times_.push_back(clock_.now_ms());
      return Result<std::vector<SourceOutcome>>(std::vector<SourceOutcome>{});
    });
  }
  ~EngineTest() override { stop(); }

  void start(Settings on_disk) {
    ASSERT_TRUE(write_settings_file(settings_path_, on_disk));
    start_engine_as_is();
  }
  void start_engine_as_is() {
    EngineEnv env;
    env.clock = &clock_;
    env.sync = env_;
    env.sync.now = nullptr;  // from the fake clock
    env.command_first = [this] { return command_first_; };
    engine_ = start_engine(settings_path_, bus_, std::move(env));
  }
  // Waits until the engine sleeps again after `sleeps` and returns its deadline.
  std::int64_t settle(std::uint64_t sleeps) {
    auto deadline = clock_.wait_for_sleep(sleeps);
    EXPECT_TRUE(deadline.has_value()) << "engine did not go to sleep";
    return deadline.value_or(-1);
  }
  std::int64_t settle_first() { return settle(0); }
  void send(EngineCommand c) { ASSERT_TRUE(engine_.handle.send(c)); }
  void stop() {
    engine_.handle = EngineHandle();
    if (engine_.task.joinable()) engine_.task.join();
  }
  std::vector<std::int64_t> attempt_times() {
    std::lock_guard g(mu_);
    return attempt_times_;
  }
  Settings on_disk() {
    auto s = read_settings_file(settings_path_);
    EXPECT_TRUE(s);
    return s ? *s : Settings{};
  }

  FakeEngineClock clock_;
  AppStateBus bus_;
  std::filesystem::path settings_path_;
  StartedEngine engine_;
  bool command_first_ = true;
  std::mutex mu_;
  std::vector<std::int64_t> attempt_times_;
};

TEST_F(EngineTest, StartWithSyncingOnResumesAndRunsOneAttempt) {
  start({true, false});
  EXPECT_EQ(settle_first(), kPeriod);
  EXPECT_EQ(attempt_times(), std::vector<std::int64_t>{0});
  const AppSnapshot s = bus_.snapshot();
  EXPECT_EQ(s.status, SyncStatus::watching());
  EXPECT_EQ(s.org_id, "org_1");
  EXPECT_EQ(s.claude_files, 2u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"sync authorized before relaunch; resuming",
                                                  "sync cycle finished"}));
  EXPECT_EQ(on_disk(), (Settings{true, true}));
}

TEST_F(EngineTest, StartWithSyncingOffStaysPausedAndWritesNothing) {
  start_engine_as_is();  // no settings file
  EXPECT_EQ(settle_first(), kPeriod);
  const AppSnapshot s = bus_.snapshot();
  EXPECT_EQ(s.status, SyncStatus::paused());
  EXPECT_EQ(s.org_id, "org_1");
  EXPECT_EQ(s.claude_files, 2u);
  EXPECT_TRUE(attempt_times().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_path_));
  // A tick while syncing is off does nothing.
  const auto n = clock_.sleeps();
  clock_.set(kPeriod);
  EXPECT_EQ(settle(n), 2 * kPeriod);
  EXPECT_TRUE(attempt_times().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_path_));
}

TEST_F(EngineTest, UnreadableSettingsStartPausedAndAreRewrittenAtTheFirstCommand) {
  std::ofstream(settings_path_) << "";
  start_engine_as_is();
  settle_first();
  EXPECT_EQ(messages(),
            std::vector<std::string>{"settings unreadable; starting paused, start syncing again"});
  EXPECT_EQ(bus_.snapshot().status, SyncStatus::paused());
  const auto n = clock_.sleeps();
  send(EngineCommand::kPause);
  settle(n);
  EXPECT_EQ(read_all(settings_path_), settings_json({false, false}));
}

TEST_F(EngineTest, LongAttemptIsFollowedByTheMissedTicksThenTheScheduleHolds) {
  // The first attempt (the tick due at 0) takes 660 s.
  script_cycle([this](const embedder::SyncCycleArgs&) {
    std::lock_guard g(mu_);
    attempt_times_.push_back(clock_.now_ms());
    if (attempt_times_.size() == 1) clock_.advance(660s);
    return Result<std::vector<SourceOutcome>>(std::vector<SourceOutcome>{});
  });
  start({true, true});
  // The ticks due at 300 s and 600 s run at once after it; the next is due at 900 s.
  EXPECT_EQ(settle_first(), 3 * kPeriod);
  EXPECT_EQ(attempt_times(), (std::vector<std::int64_t>{0, 660'000, 660'000}));
  const auto n = clock_.sleeps();
  clock_.set(3 * kPeriod);
  EXPECT_EQ(settle(n), 4 * kPeriod);
  EXPECT_EQ(attempt_times(), (std::vector<std::int64_t>{0, 660'000, 660'000, 900'000}));
}

TEST_F(EngineTest, CommandsSentDuringAnAttemptAreHandledInOrderAfterIt) {
  std::vector<SyncStatus> seen_at_cycle;
  script_cycle([this, &seen_at_cycle](const embedder::SyncCycleArgs&) {
    std::lock_guard g(mu_);
    attempt_times_.push_back(clock_.now_ms());
    seen_at_cycle.push_back(bus_.snapshot().status);
    if (attempt_times_.size() == 1) {
      (void)engine_.handle.send(EngineCommand::kSyncNow);
      (void)engine_.handle.send(EngineCommand::kSyncNow);
      (void)engine_.handle.send(EngineCommand::kPause);
    }
    return Result<std::vector<SourceOutcome>>(std::vector<SourceOutcome>{});
  });
  start({false, true});
  settle_first();
  const auto n = clock_.sleeps();
  send(EngineCommand::kStart);
  // Start's attempt, then the two SyncNow attempts one after the other, then Pause.
  const auto after = settle(n);
  EXPECT_EQ(after, kPeriod);
  EXPECT_EQ(attempt_times().size(), 3u);
  EXPECT_EQ(seen_at_cycle, std::vector<SyncStatus>(3, SyncStatus::syncing()));
  EXPECT_EQ(bus_.snapshot().status, SyncStatus::paused());
  EXPECT_EQ(on_disk(), (Settings{false, true}));
}

TEST_F(EngineTest, PauseDuringAnAttemptTakesEffectAfterItsOutcome) {
  script_cycle([this](const embedder::SyncCycleArgs&) {
    (void)engine_.handle.send(EngineCommand::kPause);
    return Result<std::vector<SourceOutcome>>(Error("db locked").context("open cursor store"));
  });
  start({true, true});
  settle_first();
  // The attempt published its outcome, then Pause made it Paused.
  EXPECT_EQ(bus_.snapshot().status, SyncStatus::paused());
  EXPECT_EQ(on_disk(), (Settings{false, true}));
  const auto msgs = messages();
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs.back(), "sync cycle failed");
}

TEST_F(EngineTest, ResumeWhileErrorKeepsErrorAndTheNextTickSyncs) {
  start({false, false});
  settle_first();
  bus_.modify(
      [](AppSnapshot& s) { s.status = SyncStatus::error("no credential - sign in again"); });
  auto n = clock_.sleeps();
  send(EngineCommand::kResume);
  settle(n);
  EXPECT_EQ(bus_.snapshot().status, SyncStatus::error("no credential - sign in again"));
  EXPECT_TRUE(attempt_times().empty());
  EXPECT_EQ(on_disk(), (Settings{true, false}));
  n = clock_.sleeps();
  clock_.set(kPeriod);
  settle(n);
  EXPECT_EQ(attempt_times(), std::vector<std::int64_t>{kPeriod});
  EXPECT_EQ(bus_.snapshot().status, SyncStatus::watching());
  // The tick's attempt set backfilled, so it was saved.
  EXPECT_EQ(on_disk(), (Settings{true, true}));
}

TEST_F(EngineTest, ResumeTurnsPausedIntoWatching) {
  start({false, false});
  settle_first();
  const auto n = clock_.sleeps();
  send(EngineCommand::kResume);
  settle(n);
  EXPECT_EQ(bus_.snapshot().status, SyncStatus::watching());
}

TEST_F(EngineTest, TickAttemptThatChangesNothingSavesNothing) {
  start({true, true});
  settle_first();
  std::filesystem::remove(settings_path_);
  const auto n = clock_.sleeps();
  clock_.set(kPeriod);
  settle(n);
  EXPECT_EQ(attempt_times().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(settings_path_));
}

TEST_F(EngineTest, ACommandAndADueTickAreChosenByTheCoin) {
  for (bool command_first : {true, false}) {
    SCOPED_TRACE(command_first);
    EngineTest::command_first_ = command_first;
    // The attempt of SyncNow runs past the tick at 300 s; Pause is queued meanwhile.
    script_cycle([this](const embedder::SyncCycleArgs&) {
      std::lock_guard g(mu_);
      attempt_times_.push_back(clock_.now_ms());
      if (attempt_times_.size() == 1) {
        clock_.advance(400s);
        (void)engine_.handle.send(EngineCommand::kPause);
      }
      return Result<std::vector<SourceOutcome>>(std::vector<SourceOutcome>{});
    });
    {
      std::lock_guard g(mu_);
      attempt_times_.clear();
    }
    clock_.set(0);
    start({false, true});
    settle_first();
    const auto n = clock_.sleeps();
    send(EngineCommand::kSyncNow);
    settle(n);
    // Pause first: the tick then finds syncing off. The tick first: one more attempt.
    EXPECT_EQ(attempt_times().size(), command_first ? 1u : 2u);
    EXPECT_EQ(bus_.snapshot().status, SyncStatus::paused());
    stop();
  }
}

TEST_F(EngineTest, EndsWhenEverySenderIsGoneAndThenRefusesCommands) {
  start({false, false});
  settle_first();
  EngineHandle extra = engine_.handle;
  engine_.handle = EngineHandle();
  // One sender is left: the engine keeps running.
  EXPECT_TRUE(extra.send(EngineCommand::kResume));
  EngineHandle copy = extra;
  extra = EngineHandle();
  {
    EngineHandle last = std::move(copy);
    EXPECT_TRUE(last.send(EngineCommand::kPause));
  }
  engine_.task.join();
  EXPECT_EQ(on_disk(), (Settings{false, false}));
  auto [handle, receiver] = engine_queue();
  { auto gone = std::move(receiver); }
  auto refused = handle.send(EngineCommand::kStart);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().command, EngineCommand::kStart);
}

TEST_F(EngineTest, FailingSaveLogsAndTheEngineGoesOn) {
  settings_path_ = state_.path() / "missing" / "settings.json";
  start_engine_as_is();
  settle_first();
  const auto n = clock_.sleeps();
  send(EngineCommand::kStart);
  settle(n);
  const auto msgs = messages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "failed to save settings"), 2);
  EXPECT_EQ(attempt_times().size(), 1u);
}

TEST(EngineHomeTest, EmptyHomeIsUsedAsTheHomeFolder) {
  platform::testing::ScopedEnv home("HOME", "");
  AppStateBus bus;
  bus.modify([](AppSnapshot& s) { s.claude_files = 9; });
  // The empty path is the current folder, which has no transcript roots here.
  refresh_source_counts(bus);
  EXPECT_EQ(bus.snapshot().claude_files, 0u);
}

}  // namespace
}  // namespace wendlow::desktop
