#include "wendlow/platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "wendlow/platform/process.hpp"

namespace wendlow::platform {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::atomic<int>& value, int expected) {
  for (int i = 0; i < 500 && value.load() < expected; ++i) std::this_thread::sleep_for(10ms);
  return value.load() == expected;
}

std::filesystem::path test_child() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / "wendlow_test_child.exe";
}

TEST(SingleInstance, ASecondClaimFindsTheFirstAndTellsIt) {
  std::atomic<int> launches{0};
  auto first = claim_single_instance("dev.wendlow.test-instance", [&] { ++launches; });
  ASSERT_TRUE(first) << first.error().what();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*first));

  auto second = claim_single_instance("dev.wendlow.test-instance", [] { ADD_FAILURE(); });
  ASSERT_TRUE(second) << second.error().what();
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(*second));
  EXPECT_TRUE(eventually(launches, 1));

  // Another program of the same user, twice.
  for (int expected : {2, 3}) {
    auto other = run_process(
        {test_child().string(), {"claim", "dev.wendlow.test-instance"}, {}, 10000ms, {}});
    ASSERT_TRUE(other) << other.error().what();
    EXPECT_EQ(other->output, "already running");
    EXPECT_TRUE(eventually(launches, expected));
  }

  // Another identifier is another lock.
  auto unrelated = claim_single_instance("dev.wendlow.test-other", [] {});
  ASSERT_TRUE(unrelated);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*unrelated));

  // Released: the next launch holds the lock itself.
  std::get<std::unique_ptr<InstanceLock>>(*first).reset();
  auto after =
      run_process({test_child().string(), {"claim", "dev.wendlow.test-instance"}, {}, 10000ms, {}});
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_EQ(after->output, "claimed");
  EXPECT_EQ(launches.load(), 3);
}

}  // namespace
}  // namespace wendlow::platform
