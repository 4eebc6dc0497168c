#pragma once
// Test helpers for the git lookups: temporary folders, small files, and a fake `git` put first on
// PATH for the life of the helper. On Linux the fake is a shell script; Windows runs no shell
// script as a program, so there the fake is a program of our own (tests/windows/support/
// fake_git.cpp) whose modes do what the shell bodies do.

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "wendlow/platform/env.hpp"
#include "wendlow/platform/process.hpp"
#include "wendlow/platform/testing/scoped_env.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/platform/this_process.hpp"

namespace wendlow::sync::test_support {

class TempDir {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.path().string(); }

 private:
  platform::testing::TempDir dir_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// PATH entries joined by the system's separator.
inline std::string path_list(std::initializer_list<std::string> entries) {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  std::string list;
  bool first = true;
  for (const auto& e : entries) {
    if (!first) list += kSeparator;
    list += e;
    first = false;
  }
  return list;
}

// Whether the tests that need the real git cannot have it: a Wine prefix holds no git.exe.
inline bool real_git_missing() {
#ifdef _WIN32
  return !platform::resolve_program("git").ok();
#else
  return false;
#endif
}

// Runs the real git in `dir` for test set-up, without the user's or the system's configuration;
// true when it succeeded.
inline bool run_real_git(const std::filesystem::path& dir, std::vector<std::string> args) {
#ifdef _WIN32
  (void)platform::set_env_var("GIT_CONFIG_GLOBAL", "NUL");
#else
  (void)platform::set_env_var("GIT_CONFIG_GLOBAL", "/dev/null");
#endif
  (void)platform::set_env_var("GIT_CONFIG_NOSYSTEM", "1");
  std::vector<std::string> full = {
      "-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main"};
  full.insert(full.end(), args.begin(), args.end());
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(full);
  spec.working_dir = dir.string();
  spec.time_limit = std::chrono::seconds(30);
  auto result = platform::run_process(spec);
  return result.ok() && result->succeeded();
}

#ifdef _WIN32
// The fake git program, built next to the test programs.
inline std::filesystem::path fake_git_program() {
  return platform::current_executable()->parent_path() / "wendlow_fake_git.exe";
}
#endif

// A git in `folder` that must never be run: run, it writes "planted.log" in its working folder.
inline void plant_git(const std::filesystem::path& folder) {
#ifdef _WIN32
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(fake_git_program(), folder / "git.exe");
#else
  write_file(folder / "git", "#!/bin/sh\necho planted > planted.log\n");
  std::filesystem::permissions(folder / "git", std::filesystem::perms::owner_all);
#endif
}

// What a fake git does: the body of the Linux shell script, and the mode of the Windows program
// that does the same.
struct FakeGitScript {
  std::string shell;
  std::string windows_mode;
};

// Puts an executable `git` with the given behaviour first on PATH; restores PATH when destroyed.
// The body can use $LOG, a file in the fake's own folder, to record what it was asked.
class FakeGit {
 public:
  explicit FakeGit(const FakeGitScript& script) {
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
#ifdef _WIN32
    std::filesystem::copy_file(fake_git_program(), bin / "git.exe");
    write_file(bin / "mode", script.windows_mode + "\n");
#else
    write_file(bin / "git", "#!/bin/sh\nLOG='" + log().string() + "'\n" + script.shell + "\n");
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
#endif
    path_.emplace("PATH", path_list({bin.string(), platform::env_var("PATH").value_or("")}));
  }
  FakeGit(const FakeGit&) = delete;
  FakeGit& operator=(const FakeGit&) = delete;

  std::filesystem::path log() const { return dir_.path() / "log"; }
  std::vector<std::string> logged() const { return read_lines(log()); }

 private:
  TempDir dir_;
  std::optional<platform::testing::ScopedEnv> path_;
};

// A fake that records "<folder>|<arguments>" per call and answers like a repository on branch
// "main" whose origin is "https://Example.COM/team/tool.git"; in a folder holding a file named
// "not-a-repo" every command fails.
inline const FakeGitScript kRecordingGit{R"sh(printf '%s|%s\n' "$(pwd -P)" "$*" >> "$LOG"
[ -e not-a-repo ] && exit 128
case "$*" in
  "rev-parse --show-toplevel") pwd -P ;;
  "rev-parse --abbrev-ref HEAD") echo main ;;
  "config --get remote.origin.url") echo https://Example.COM/team/tool.git ;;
  *) exit 1 ;;
esac)sh",
                                         "record"};

// Whether the process `pid` (as the fakes log it) is gone: reaped on Linux, ended on Windows.
inline bool process_reaped(const std::string& pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  return !std::filesystem::exists("/proc/" + pid);
#endif
}

// Whether the process `pid` still runs (one that ended and waits to be reaped does not).
inline bool process_running(const std::string& pid) {
#ifdef _WIN32
  return !process_reaped(pid);
#else
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const auto close = stat.rfind(')');
  return close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
#endif
}

}  // namespace wendlow::sync::test_support
