#include "wendlow/sync/git.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "wendlow/platform/process.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync {
namespace {

using GitAnswer = std::optional<std::string>;

GitAnswer run_git_with(std::string program, std::string dir, std::vector<std::string> args) {
  return run_git(program, dir, args);
}

// Starts one git command on a thread of its own; when no thread can be had it runs on wait.
std::future<GitAnswer> start_git(const std::string& program, const std::string& dir,
                                 std::vector<std::string> args) {
  try {
    return std::async(std::launch::async, run_git_with, program, dir, std::move(args));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, run_git_with, program, dir, std::move(args));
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

const std::optional<std::string>& GitInfoCache::git_program() {
  std::call_once(resolve_once_, [this] {
    if (auto found = platform::resolve_program("git")) git_program_ = found->string();
  });
  return git_program_;
}

std::optional<std::string> run_git(const std::string& dir, const std::vector<std::string>& args) {
  auto program = platform::resolve_program("git");
  if (!program) return std::nullopt;
  return run_git(program->string(), dir, args);
}

std::optional<std::string> run_git(const std::string& program, const std::string& dir,
                                   const std::vector<std::string>& args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.working_dir = dir;
  spec.time_limit = kGitTimeLimit;
  // git needs nothing of the collector's settings, and must never see the collector secret.
  spec.drop_env_prefixes = {"WENDLOW_"};
  auto result = platform::run_process(spec);
  if (!result.ok() || !result->succeeded()) return std::nullopt;
  const std::string& out = result->output;
  if (!platform::is_valid_utf8(out)) return std::nullopt;
  const std::string_view trimmed = platform::trim_white_space(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<GitInfo> read_git_info(GitInfoCache& cache, const std::string& dir) {
  if (auto hit = cache.find(dir)) return std::move(*hit);

  const std::optional<std::string>& git = cache.git_program();
  if (!git) {
    cache.store(dir, std::nullopt);
    return std::nullopt;
  }
  auto toplevel = start_git(*git, dir, {"rev-parse", "--show-toplevel"});
  auto branch = start_git(*git, dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  auto remote = start_git(*git, dir, {"config", "--get", "remote.origin.url"});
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
