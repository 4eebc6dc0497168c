#pragma once
// Test helpers for the git lookups: temporary folders, small files, and a fake `git` put first on
// PATH for the life of the helper.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wendlow/platform/process.hpp"

namespace wendlow::sync::test_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wendlow-sync-XXXXXX").string();
    path_ = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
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

// Runs the real git in `dir` for test set-up, without the user's or the system's configuration;
// true when it succeeded.
inline bool run_real_git(const std::filesystem::path& dir, std::vector<std::string> args) {
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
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

// Puts an executable `git` with the given shell body first on PATH; restores PATH when destroyed.
// The body can use $LOG, a file in the fake's own folder, to record what it was asked.
class FakeGit {
 public:
  explicit FakeGit(const std::string& body) {
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    write_file(bin / "git", "#!/bin/sh\nLOG='" + log().string() + "'\n" + body + "\n");
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    const char* old = ::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  FakeGit(const FakeGit&) = delete;
  FakeGit& operator=(const FakeGit&) = delete;
  ~FakeGit() { ::setenv("PATH", old_path_.c_str(), 1); }

  std::filesystem::path log() const { return dir_.path() / "log"; }
  std::vector<std::string> logged() const { return read_lines(log()); }

 private:
  TempDir dir_;
  std::string old_path_;
};

// A fake that records "<folder>|<arguments>" per call and answers like a repository on branch
// "main" whose origin is "https://Example.COM/team/tool.git"; in a folder holding a file named
// "not-a-repo" every command fails.
inline const char* kRecordingGit = R"sh(printf '%s|%s\n' "$(pwd -P)" "$*" >> "$LOG"
[ -e not-a-repo ] && exit 128
case "$*" in
  "rev-parse --show-toplevel") pwd -P ;;
  "rev-parse --abbrev-ref HEAD") echo main ;;
  "config --get remote.origin.url") echo https://Example.COM/team/tool.git ;;
  *) exit 1 ;;
esac)sh";

}  // namespace wendlow::sync::test_support
