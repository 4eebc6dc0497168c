// One instance per user: the first claim holds the lock, later claims wake it and step back.
#if defined(__linux__)

#include "wendlow/platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kId = "dev.wendlow.test";

// Counts the second launches that reached the holder.
class LaunchCounter {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

struct Fixture {
  testing::TempDir runtime;
  testing::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
};

bool holds_lock(const Result<InstanceClaim>& claim) {
  return claim && std::holds_alternative<std::unique_ptr<InstanceLock>>(*claim);
}
bool already_running(const Result<InstanceClaim>& claim) {
  return claim && std::holds_alternative<AlreadyRunning>(*claim);
}

TEST(SingleInstance, SecondClaimWakesTheFirst) {
  Fixture f;
  LaunchCounter launches;
  auto first = claim_single_instance(kId, launches.callback());
  ASSERT_TRUE(holds_lock(first)) << (first ? "" : first.error().what());
  auto second =
      claim_single_instance(kId, [] { ADD_FAILURE() << "a later launch is never woken"; });
  EXPECT_TRUE(already_running(second));
  EXPECT_TRUE(launches.wait_for(1));
  auto third = claim_single_instance(kId, nullptr);
  EXPECT_TRUE(already_running(third));
  EXPECT_TRUE(launches.wait_for(2));

  struct stat info {};
  ASSERT_EQ(::stat((f.runtime.path() / kId).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ReleasedLockGoesToTheNextClaim) {
  Fixture f;
  LaunchCounter launches;
  {
    auto first = claim_single_instance(kId, nullptr);
    ASSERT_TRUE(holds_lock(first));
  }
  auto next = claim_single_instance(kId, launches.callback());
  ASSERT_TRUE(holds_lock(next));
  EXPECT_TRUE(already_running(claim_single_instance(kId, nullptr)));
  EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstance, SimultaneousFirstLaunchesHaveOneWinner) {
  Fixture f;
  constexpr int kLaunches = 8;
  std::vector<Result<InstanceClaim>> claims;
  for (int i = 0; i < kLaunches; ++i) claims.emplace_back(Error("not run"));
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kLaunches; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        claims[i] = claim_single_instance(kId, nullptr);
      });
    }
    go = true;
  }
  int winners = 0, told = 0;
  for (const auto& claim : claims) {
    winners += holds_lock(claim);
    told += already_running(claim);
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(told, kLaunches - 1);
}

// A child process claims after the parent holds the lock; fork happens before any thread of a
// claim exists, so the child starts from a single-threaded copy.
TEST(SingleInstance, LaunchFromAnotherProcessWakesTheHolder) {
  Fixture f;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    ::close(go[1]);
    if (::read(go[0], &byte, 1) != 1) ::_exit(3);
    auto claim = claim_single_instance(kId, nullptr);
    ::_exit(already_running(claim) ? 0 : holds_lock(claim) ? 1 : 2);
  }
  ::close(go[0]);
  LaunchCounter launches;
  auto first = claim_single_instance(kId, launches.callback());
  ASSERT_TRUE(holds_lock(first));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(launches.wait_for(1));
}

// An instance that crashed leaves its socket behind; its lock died with it, so the next launch
// takes over instead of waiting for an instance that will never answer.
TEST(SingleInstance, StaleSocketOfACrashedInstanceIsTakenOver) {
  Fixture f;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto claim = claim_single_instance(kId, nullptr);
    const char byte = holds_lock(claim) ? 'y' : 'n';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(f.runtime.path() / kId / "instance.sock"));

  LaunchCounter launches;
  auto next = claim_single_instance(kId, launches.callback());
  ASSERT_TRUE(holds_lock(next)) << (next ? "" : next.error().what());
  EXPECT_TRUE(already_running(claim_single_instance(kId, nullptr)));
  EXPECT_TRUE(launches.wait_for(1));
}

TEST(SingleInstance, FailsWithoutAPrivateRuntimeFolder) {
  {
    testing::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_FALSE(claim_single_instance(kId, nullptr));
  }
  Fixture f;
  // A folder that others may enter is made private; a file in its place is refused.
  fs::create_directory(f.runtime.path() / kId);
  fs::permissions(f.runtime.path() / kId, fs::perms::all);
  {
    auto claim = claim_single_instance(kId, nullptr);
    EXPECT_TRUE(holds_lock(claim));
  }
  EXPECT_EQ(fs::status(f.runtime.path() / kId).permissions() & fs::perms::all,
            fs::perms::owner_all);
  std::FILE* file = std::fopen((f.runtime.path() / "other.id").c_str(), "w");
  std::fclose(file);
  EXPECT_FALSE(claim_single_instance("other.id", nullptr));
  EXPECT_FALSE(claim_single_instance("../x", nullptr));
}

}  // namespace
}  // namespace wendlow::platform

#endif
