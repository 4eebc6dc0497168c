#include "wendlow/sync/git.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_git.hpp"
#include "wendlow/platform/env.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/wine.hpp"

namespace wendlow::sync {
namespace {

namespace stdfs = std::filesystem;
using platform::testing::ScopedEnv;
using test_support::FakeGit;
using test_support::TempDir;
using test_support::write_file;

void git(const stdfs::path& dir, std::vector<std::string> args) {
  ASSERT_TRUE(test_support::run_real_git(dir, args)) << "git " << args.front();
}

TEST(ReadGitInfo, RealRepositories) {
  if (test_support::real_git_missing()) GTEST_SKIP() << "Wine has no git.exe on its PATH";
  using Steps = std::vector<std::vector<std::string>>;
  const Steps base = {{"init", "-q"}, {"commit", "-q", "--allow-empty", "-m", "first"}};
  struct Case {
    const char* name;
    Steps extra;
    std::optional<std::string> branch;
    std::optional<std::string> remote;
  };
  const Case cases[] = {
      {"branch and origin",
       {{"checkout", "-q", "-b", "feature/x"},
        {"remote", "add", "origin", "git@example.com:team/tool.git"}},
       "feature/x",
       "git@example.com:team/tool.git"},
      {"detached head",
       {{"remote", "add", "origin", "https://example.com/t/r"}, {"checkout", "-q", "--detach"}},
       std::nullopt,
       "https://example.com/t/r"},
      {"no origin",
       {{"remote", "add", "upstream", "https://example.com/u/r"}},
       "main",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo;
    for (const auto& step : base) git(repo.path(), step);
    for (const auto& step : c.extra) git(repo.path(), step);
    stdfs::create_directories(repo.path() / "src" / "deep");

    GitInfoCache cache;
    // Asked from a folder inside the repository, git names the top-level folder.
    const auto info = read_git_info(cache, (repo.path() / "src" / "deep").string());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->toplevel, stdfs::canonical(repo.path()).string());
    EXPECT_EQ(info->branch, c.branch);
    EXPECT_EQ(info->remote_url, c.remote);
  }
}

TEST(ReadGitInfo, OutsideARepositoryIsNone) {
  if (test_support::real_git_missing()) GTEST_SKIP() << "Wine has no git.exe on its PATH";
  TempDir dir;
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", dir.path().parent_path().string());
  GitInfoCache cache;
  EXPECT_EQ(read_git_info(cache, dir.str()), std::nullopt);
  EXPECT_EQ(read_git_info(cache, (dir.path() / "missing").string()), std::nullopt);
}

TEST(ReadGitInfo, ThreeCommandsPerDirectoryAndCachedAnswers) {
  FakeGit fake(test_support::kRecordingGit);
  TempDir a, b, plain;
  write_file(plain.path() / "not-a-repo", "");
  const std::string a_dir = stdfs::canonical(a.path()).string();
  const std::string b_dir = stdfs::canonical(b.path()).string();
  const std::string plain_dir = stdfs::canonical(plain.path()).string();

  auto calls_for = [&](const std::string& dir) {
    std::vector<std::string> args;
    for (const auto& line : fake.logged()) {
      if (line.starts_with(dir + "|")) args.push_back(line.substr(dir.size() + 1));
    }
    std::sort(args.begin(), args.end());
    return args;
  };
  const std::vector<std::string> three = {
      "config --get remote.origin.url", "rev-parse --abbrev-ref HEAD", "rev-parse --show-toplevel"};
  const GitInfo expected{a_dir, "https://Example.COM/team/tool.git", "main"};

  GitInfoCache cache;
  EXPECT_EQ(read_git_info(cache, a_dir), expected);
  EXPECT_EQ(calls_for(a_dir), three);
  EXPECT_EQ(read_git_info(cache, a_dir), expected);  // from the cache
  EXPECT_EQ(fake.logged().size(), 3u);

  EXPECT_EQ(read_git_info(cache, b_dir)->toplevel, b_dir);
  EXPECT_EQ(calls_for(b_dir), three);

  // A none answer is cached too.
  EXPECT_EQ(read_git_info(cache, plain_dir), std::nullopt);
  EXPECT_EQ(read_git_info(cache, plain_dir), std::nullopt);
  EXPECT_EQ(calls_for(plain_dir), three);
  EXPECT_EQ(fake.logged().size(), 9u);

  // The key is the exact text: a trailing separator is another directory.
  EXPECT_EQ(read_git_info(cache, a_dir + "/"), expected);
  EXPECT_EQ(fake.logged().size(), 12u);
}

TEST(ReadGitInfo, TheThreeCommandsRunAtTheSameTime) {
  // Each command answers only once all three have started; run one after another, the first
  // would give up and the answer would be none.
  FakeGit fake({R"sh(touch "$LOG.started.$$"
i=0
while [ "$(ls "$LOG".started.* | wc -l)" -lt 3 ]; do
  i=$((i + 1))
  [ "$i" -gt 150 ] && exit 1
  sleep 0.02
done
case "$*" in
  "rev-parse --show-toplevel") echo /top ;;
  "rev-parse --abbrev-ref HEAD") echo HEAD ;;
  *) exit 1 ;;
esac)sh",
                "together"});
  TempDir dir;
  GitInfoCache cache;
  EXPECT_EQ(read_git_info(cache, dir.str()), (GitInfo{"/top", std::nullopt, std::nullopt}));
}

TEST(ReadGitInfo, ConcurrentLookupsShareOneCache) {
  if (platform::testing::under_wine()) {
    GTEST_SKIP() << "Wine starts only a few processes a second: the up to 48 git commands of "
                    "these lookups, started at once, outlast their 5 s limit";
  }
  FakeGit fake(test_support::kRecordingGit);
  TempDir dirs[4];
  GitInfoCache cache;
  std::vector<std::optional<GitInfo>> answers(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = read_git_info(cache, dirs[i % 4].str()); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].has_value());
    EXPECT_EQ(answers[i]->toplevel, stdfs::canonical(dirs[i % 4].path()).string());
  }
  // Later lookups are answered from the cache.
  const auto before = fake.logged().size();
  for (const auto& d : dirs) EXPECT_TRUE(read_git_info(cache, d.str()).has_value());
  EXPECT_EQ(fake.logged().size(), before);
}

TEST(RunGit, OutputRules) {
  FakeGit fake({R"sh(case "$1" in
  lf) printf 'x y\n' ;;
  crlf) printf '  x\r\n' ;;
  blank) printf ' \n\t' ;;
  empty) ;;
  invalid) printf 'a\377b' ;;
  failing) echo text; exit 1 ;;
  noisy) echo out; echo err >&2 ;;
esac)sh",
                "outputs"});
  TempDir dir;
  struct Case {
    const char* arg;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"lf", "x y"},
      {"crlf", "x"},
      {"blank", std::nullopt},
      {"empty", std::nullopt},
      {"invalid", std::nullopt},
      {"failing", std::nullopt},
      {"noisy", "out"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_git(dir.str(), {c.arg}), c.out) << c.arg;
  EXPECT_EQ(run_git((dir.path() / "missing").string(), {"lf"}), std::nullopt);
}

// A git that never answers: each command is killed at its limit, with what it started, and
// reaped; the lookup answers none.
TEST(ReadGitInfo, HangingGitIsKilled) {
  FakeGit fake({R"sh(echo "$$" >> "$LOG.leaders"
sleep 60 &
echo "$!" >> "$LOG.children"
wait)sh",
                "hang"});
  TempDir dir;
  GitInfoCache cache;
  EXPECT_EQ(read_git_info(cache, dir.str()), std::nullopt);

  const auto leaders = test_support::read_lines(fake.log().string() + ".leaders");
  const auto children = test_support::read_lines(fake.log().string() + ".children");
  EXPECT_EQ(leaders.size(), 3u);
  EXPECT_EQ(children.size(), 3u);
  for (const auto& pid : leaders) EXPECT_TRUE(test_support::process_reaped(pid)) << pid;
  for (const auto& pid : children) {
    // The kill reaches other processes asynchronously: wait for it to land (no timing assert).
    for (int i = 0; i < 500 && test_support::process_running(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(test_support::process_running(pid)) << pid;
  }
}

// git comes from an absolute PATH entry, never from the folder it runs in (a transcript names
// that folder), and it never sees the collector's WENDLOW_* variables.
TEST(ReadGitInfo, GitIsFoundOnAbsolutePathEntriesAndSeesNoWendlowVariables) {
  FakeGit fake({R"sh(env | grep -c '^WENDLOW_' >> "$LOG.env"
case "$*" in
  "rev-parse --show-toplevel") pwd -P ;;
  *) exit 1 ;;
esac)sh",
                "env"});
  TempDir work;
  // A planted "git" in the working folder, reachable through relative PATH entries.
  test_support::plant_git(work.path());
  test_support::plant_git(work.path() / "bin");
  std::optional<GitInfo> info;
  {
    const std::string old_path = platform::env_var("PATH").value_or("");
    ScopedEnv path("PATH", test_support::path_list({"bin", "", ".", old_path}));
    ScopedEnv secret("WENDLOW_COLLECTOR_SECRET", "s3cret");
    GitInfoCache cache;
    info = read_git_info(cache, work.str());
  }
  ASSERT_TRUE(info);
  EXPECT_EQ(info->toplevel, stdfs::canonical(work.path()).string());
  EXPECT_FALSE(stdfs::exists(work.path() / "planted.log"));
  const auto counts = test_support::read_lines(fake.log().string() + ".env");
  EXPECT_EQ(counts, (std::vector<std::string>{"0", "0", "0"}));
}

}  // namespace
}  // namespace wendlow::sync
