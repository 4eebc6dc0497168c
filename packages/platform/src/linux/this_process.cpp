#include "wendlow/platform/this_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace wendlow::platform {

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error(ec.message()).context("read /proc/self/exe");
  return program;
}

std::vector<std::string> process_arguments() {
  // NUL-terminated arguments, the program name first.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

Status start_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> strings{program.string()};
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) return Error("an argument holds a NUL byte");
    strings.push_back(a);
  }
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int err = posix_spawnattr_init(&attr); err != 0) {
    return Error(std::strerror(err)).context("start " + strings[0]);
  }
  // A session of its own: it outlives this process and its terminal.
  (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, strings[0].c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error(std::strerror(err)).context("start " + strings[0]);
  return {};
}

}  // namespace wendlow::platform
