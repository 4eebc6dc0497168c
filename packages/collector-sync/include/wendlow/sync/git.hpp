#pragma once
// What git says about a session's working directory: the repository's top-level folder, the
// checked-out branch and the URL of the `origin` remote. Answers are remembered per directory for
// one sync cycle, so the many transcripts of one project start git once per cycle.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wendlow::sync {

struct GitInfo {
  std::string toplevel;                   // as git prints it; never empty when git answered
  std::optional<std::string> remote_url;  // the configured URL of `origin`
  std::optional<std::string> branch;      // the short branch name; none on a detached head
  bool operator==(const GitInfo&) const = default;
};

// Answers per working-directory text (the exact text, no normalisation); a none answer is kept like
// any other. One cache per sync cycle, shared by all of its unit preparations: safe to use from
// several threads at once. The lock is held only for a lookup or an insert, never while git runs.
class GitInfoCache {
 public:
  // The stored answer (possibly none), or none when the directory was not looked up yet.
  std::optional<std::optional<GitInfo>> find(const std::string& dir) const;
  // Stores the answer for `dir`, replacing one stored meanwhile.
  void store(const std::string& dir, std::optional<GitInfo> info);
  // The absolute path of git, found once per cache on the absolute entries of PATH (never in the
  // folder a command runs in); none when there is no git.
  const std::optional<std::string>& git_program();

 private:
  std::once_flag resolve_once_;
  std::optional<std::string> git_program_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::optional<GitInfo>> entries_;
};

// How long one git command may take, from its start to its exit and the end of its output.
inline constexpr std::chrono::milliseconds kGitTimeLimit{5000};

// Runs git (`program`, an absolute path) with `args` in the folder `dir`, its environment without
// the WENDLOW_* variables. The standard output with surrounding white space removed, or none when
// git cannot be started, does not exit with code 0 within kGitTimeLimit (it is then killed),
// prints invalid UTF-8 or only white space.
std::optional<std::string> run_git(const std::string& program, const std::string& dir,
                                   const std::vector<std::string>& args);
// The same with git looked up on the absolute entries of PATH for this call.
std::optional<std::string> run_git(const std::string& dir, const std::vector<std::string>& args);

// The git answer for `dir`, from the cache or, on a miss, from three git commands started at once
// (top-level folder, branch, origin URL). None when the top-level folder cannot be determined.
std::optional<GitInfo> read_git_info(GitInfoCache& cache, const std::string& dir);

}  // namespace wendlow::sync
