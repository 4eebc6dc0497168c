#include "install.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "wendlow/platform/files.hpp"

namespace wendlow::updater {
namespace {

Error os_error(std::string what, int err) {
  return Error(std::move(what) + ": " + std::strerror(err));
}

// One attempt: fork a child that starts a new session and forks the installer, so the installer
// is re-parented and never left as our zombie; exec failures come back through a close-on-exec
// pipe. Returns 0 or the errno of the failed step.
int spawn_detached(const char* path, char* const argv[]) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return err;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      const int err = errno;
      (void)!::write(pipe_fds[1], &err, sizeof err);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);
    ::execv(path, argv);
    const int err = errno;
    (void)!::write(pipe_fds[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(pipe_fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(pipe_fds[0]);
  return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

Result<std::filesystem::path> write_installer(const std::filesystem::path& parent,
                                              std::string_view file_name, std::string_view bytes) {
  std::string dir_template = (parent / "wendlow-update-XXXXXX").string();
  if (::mkdtemp(dir_template.data()) == nullptr) {
    return os_error("cannot create the installer folder under " + parent.string(), errno);
  }
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path file = dir / std::string(file_name);
  if (auto st = platform::write_new_file(file, bytes, /*executable=*/true); !st) {
    ::rmdir(dir.c_str());
    return std::move(st).error().context("cannot write the installer file " + file.string());
  }
  return file;
}

Status start_installer(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Everything the children use is prepared here: after fork they only call exec and _exit.
  const std::string path = program.string();
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(path);
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return Error("an installer argument holds a NUL byte");
    strings.push_back(a);
  }
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A file just written can be briefly busy ("text file busy") when another thread of this process
  // forked while its descriptor was open; the child's copy closes at its exec.
  int err = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    err = spawn_detached(path.c_str(), argv.data());
    if (err != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (err != 0) return os_error("cannot start the installer " + path, err);
  return {};
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace wendlow::updater
