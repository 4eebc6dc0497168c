#include "wendlow/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "os_error.hpp"
#include "spawn.hpp"

extern char** environ;

namespace wendlow::platform {
namespace {

using Clock = std::chrono::steady_clock;

Error os_error(std::string what, int err) {
  return linux_os::errno_error(err).context(std::move(what));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Milliseconds left until `deadline`, rounded up, for poll().
int poll_timeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Waits for `pid` without a limit; the status, or the errno of a failed wait.
std::pair<int, int> wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {0, errno};
  }
  return {status, 0};
}

// Ends the program and everything it started in its group, then reaps the program.
std::pair<int, int> kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  return wait_blocking(pid);
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

Result<ProcessResult> run_process(const ProcessSpec& spec) {
  const auto deadline = Clock::now() + spec.time_limit;
  const std::string start_context = "start " + spec.program;

  // A NUL byte would silently cut the text the program receives.
  bool nul = holds_nul(spec.program) || (spec.working_dir && holds_nul(*spec.working_dir));
  for (const auto& arg : spec.args) nul = nul || holds_nul(arg);
  if (nul) return Error("argument holds a NUL byte").context(start_context);

  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec, so that programs started by other threads at the same time do not inherit the
  // write end and hold the pipe open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error("create output pipe", errno);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  linux_os::SpawnSetup setup(linux_os::SpawnSetup::Detach::kProcessGroup);
  // The pipe first: the /dev/null opens must not replace it when it got a low descriptor.
  posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (spec.working_dir) {
    posix_spawn_file_actions_addchdir_np(setup.actions(), spec.working_dir->c_str());
  }

  // The caller's environment, less the variables the program must not see.
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool dropped =
        std::any_of(spec.drop_env_prefixes.begin(), spec.drop_env_prefixes.end(),
                    [&](const std::string& prefix) { return entry.starts_with(prefix); });
    if (!dropped) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_err = ::posix_spawnp(&pid, spec.program.c_str(), setup.actions(), setup.attr(),
                                       argv.data(), envp.data());
  if (spawn_err != 0) return os_error(start_context, spawn_err);
  write_end.reset();

  ProcessResult result;
  int failure = 0;
  std::string failure_context;

  // Read standard output to its end, or until the limit.
  char buf[65536];
  bool eof = false;
  while (!eof) {
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) {
      result.timed_out = true;
      break;
    }
    pollfd pfd{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno, failure_context = "wait for output";
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      eof = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      failure = errno, failure_context = "read output";
      break;
    }
  }
  read_end.reset();

  // Then wait for the exit. The output usually closes as the program ends, so this loop rarely
  // sleeps; a program that closed its output early still has the rest of the limit.
  int status = 0;
  bool reaped = false;
  if (eof) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        break;
      }
      if (w < 0 && errno != EINTR) {
        // Nothing left to reap (the status was taken elsewhere): do not signal a group whose id
        // may already be reused.
        return os_error("wait for " + spec.program, errno);
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
  if (!reaped) {
    const auto [killed_status, wait_err] = kill_and_reap(pid);
    if (wait_err != 0) return os_error("wait for " + spec.program, wait_err);
    status = killed_status;
  }
  if (failure != 0) return os_error(failure_context, failure).context(spec.program);

  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

Result<std::filesystem::path> resolve_program(std::string_view name) {
  const std::string context = "find " + std::string(name) + " on PATH";
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Error("not a bare program name").context(context);
  }
  const char* path = ::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "";
  while (true) {
    const auto colon = entries.find(':');
    const std::string_view entry = entries.substr(0, colon);
    // Only absolute entries: an empty or relative one would search the current folder, which a
    // transcript's working folder can fill with a program of its own.
    if (entry.starts_with('/')) {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return Error("no absolute PATH entry holds it").context(context);
}

}  // namespace wendlow::platform
