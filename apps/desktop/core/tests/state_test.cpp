#include "wendlow/desktop/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wendlow::desktop {
namespace {

TEST(AppStateBus, StartsWithTheInitialSnapshot) {
  const AppStateBus bus = new_app_state_bus();
  const AppSnapshot s = bus.snapshot();
  EXPECT_EQ(s.org_id, std::nullopt);
  EXPECT_EQ(s.status, SyncStatus::paused());
  EXPECT_EQ(s.claude_files, 0u);
  EXPECT_EQ(s.codex_files, 0u);
  EXPECT_EQ(s.update, UpdateStatus::idle());
  EXPECT_FALSE(s.autostart);
}

TEST(AppStateBus, ModifyWritesInPlaceAndSharesTheChannelBetweenCopies) {
  AppStateBus bus;
  AppStateBus copy = bus;
  bus.modify([](AppSnapshot& s) {
    s.claude_files = 3;
    s.codex_files = 4;
  });
  // A change may read before it writes: Paused becomes Watching, any other state stays.
  const auto resume = [](AppSnapshot& s) {
    if (s.status == SyncStatus::paused()) s.status = SyncStatus::watching();
  };
  copy.modify(resume);
  EXPECT_EQ(bus.snapshot().status, SyncStatus::watching());
  bus.modify([](AppSnapshot& s) { s.status = SyncStatus::error("disk full"); });
  copy.modify(resume);
  const AppSnapshot s = bus.snapshot();
  EXPECT_EQ(s.status, SyncStatus::error("disk full"));
  EXPECT_EQ(s.claude_files, 3u);
  EXPECT_EQ(s.codex_files, 4u);
}

TEST(AppStateBus, EveryWriteIsAChangeEvenWithoutNewValues) {
  AppStateBus bus;
  bus.modify([](AppSnapshot& s) { s.autostart = true; });
  // Taken after that write: it does not count as a change for this watcher.
  ChangeSubscription sub = bus.subscribe_changes();
  EXPECT_FALSE(sub.has_changed());
  bus.modify([](AppSnapshot& s) { s.autostart = true; });  // the same value again
  EXPECT_TRUE(sub.has_changed());
  EXPECT_EQ(sub.wait_for_change(), ChangeSubscription::Wait::kChanged);
  EXPECT_FALSE(sub.has_changed());
}

TEST(AppStateBus, SeveralWritesGiveOneCompletionWithTheNewestState) {
  AppStateBus bus;
  ChangeSubscription sub = bus.subscribe_changes();
  for (std::uint32_t n = 1; n <= 3; ++n) {
    bus.modify([n](AppSnapshot& s) { s.claude_files = n; });
  }
  EXPECT_EQ(sub.wait_for_change(), ChangeSubscription::Wait::kChanged);
  EXPECT_FALSE(sub.has_changed());
  EXPECT_EQ(sub.take_newest().claude_files, 3u);
}

TEST(AppStateBus, TakeNewestMarksTheChangeSeen) {
  AppStateBus bus;
  ChangeSubscription sub = bus.subscribe_changes();
  bus.modify([](AppSnapshot& s) { s.org_id = "org_1"; });
  EXPECT_EQ(sub.take_newest().org_id, "org_1");
  EXPECT_FALSE(sub.has_changed());
}

TEST(AppStateBus, WakesEveryWaitingWatcher) {
  AppStateBus bus;
  constexpr int kWatchers = 4;
  std::vector<ChangeSubscription> subs;
  for (int i = 0; i < kWatchers; ++i) subs.push_back(bus.subscribe_changes());
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (auto& sub : subs) {
    threads.emplace_back([&] {
      if (sub.wait_for_change() == ChangeSubscription::Wait::kChanged) ++woken;
    });
  }
  bus.modify([](AppSnapshot& s) { s.update = UpdateStatus::checking(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), kWatchers);
  for (auto& sub : subs) EXPECT_EQ(sub.take_newest().update, UpdateStatus::checking());
}

TEST(AppStateBus, ClosedOnlyAfterTheLastHandleAndTheLastUnseenChange) {
  std::optional<ChangeSubscription> sub;
  {
    AppStateBus bus;
    AppStateBus other = bus;
    sub = bus.subscribe_changes();
    bus.modify([](AppSnapshot& s) { s.codex_files = 9; });
  }
  EXPECT_EQ(sub->wait_for_change(), ChangeSubscription::Wait::kChanged);
  EXPECT_EQ(sub->take_newest().codex_files, 9u);
  EXPECT_EQ(sub->wait_for_change(), ChangeSubscription::Wait::kClosed);
}

TEST(AppStateBus, AssignmentMovesAHandleToAnotherChannel) {
  AppStateBus first;
  AppStateBus second;
  ChangeSubscription sub = first.subscribe_changes();
  std::thread waiter([&] { EXPECT_EQ(sub.wait_for_change(), ChangeSubscription::Wait::kClosed); });
  first = second;  // the first channel loses its only handle and closes
  waiter.join();
  first.modify([](AppSnapshot& s) { s.autostart = true; });
  EXPECT_TRUE(second.snapshot().autostart);
}

TEST(StatusTexts, SyncAndUpdateForms) {
  struct SyncCase {
    SyncStatus status;
    std::string_view text;
  };
  const SyncCase sync_cases[] = {{SyncStatus::paused(), "paused"},
                                 {SyncStatus::watching(), "watching"},
                                 {SyncStatus::syncing(), "syncing"},
                                 {SyncStatus::error("any reason"), "error"},
                                 {SyncStatus::error(""), "error"}};
  for (const auto& c : sync_cases) EXPECT_EQ(sync_status_text(c.status), c.text);

  struct UpdateCase {
    UpdateStatus status;
    std::string_view json;
  };
  const UpdateCase update_cases[] = {
      {UpdateStatus::idle(), R"({"status":"idle"})"},
      {UpdateStatus::checking(), R"({"status":"checking"})"},
      {UpdateStatus::installing("0.2.0"), R"({"status":"installing","version":"0.2.0"})"},
      {UpdateStatus::up_to_date("0.1.25"), R"({"status":"upToDate","version":"0.1.25"})"},
      {UpdateStatus::failed(), R"({"status":"failed"})"},
      {UpdateStatus::up_to_date("1\"\n"), R"({"status":"upToDate","version":"1\"\n"})"},
  };
  for (const auto& c : update_cases) EXPECT_EQ(serialize_update_status(c.status), c.json);
}

}  // namespace
}  // namespace wendlow::desktop
