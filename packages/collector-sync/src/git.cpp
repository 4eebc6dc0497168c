#include "wendlow/sync/git.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "wendlow/platform/utf8.hpp"
#include "wendlow/platform/process.hpp"

namespace wendlow::sync {
namespace {

using GitAnswer = std::optional<std::string>;

// Starts one git command on a thread of its own; when no thread can be had it runs on wait.
std::future<GitAnswer> start_git(const std::string& dir, std::vector<std::string> args) {
  try {
    return std::async(std::launch::async, run_git, dir, std::move(args));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, run_git, dir, std::move(args));
  }
}

}  // namespace

std::optional<std::optional<GitInfo>> GitInfoCache::find(const std::string& dir) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(dir);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void GitInfoCache::store(const std::string& dir, std::optional<GitInfo> info) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(dir, std::move(info));
}

std::optional<std::string> run_git(const std::string& dir, const std::vector<std::string>& args) {
  auto result = platform::run_process({"git", args, dir, kGitTimeLimit});
  if (!result.ok() || !result->succeeded()) return std::nullopt;
  const std::string& out = result->output;
  if (!platform::is_valid_utf8(out)) return std::nullopt;
  const std::string_view trimmed = platform::trim_white_space(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<GitInfo> read_git_info(GitInfoCache& cache, const std::string& dir) {
  if (auto hit = cache.find(dir)) return std::move(*hit);

  auto toplevel = start_git(dir, {"rev-parse", "--show-toplevel"});
  auto branch = start_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  auto remote = start_git(dir, {"config", "--get", "remote.origin.url"});
  GitAnswer toplevel_text = toplevel.get();
  GitAnswer branch_text = branch.get();
  GitAnswer remote_text = remote.get();

  std::optional<GitInfo> info;
  if (toplevel_text) {
    info = GitInfo{std::move(*toplevel_text), std::move(remote_text), std::move(branch_text)};
    if (info->branch == "HEAD") info->branch.reset();  // a detached head
  }
  cache.store(dir, info);
  return info;
}

}  // namespace wendlow::sync
