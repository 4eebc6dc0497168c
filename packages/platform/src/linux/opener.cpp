#include "wendlow/platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "os_error.hpp"
#include "spawn.hpp"

extern char** environ;

namespace wendlow::platform {
namespace {

constexpr const char* kHandler = "xdg-open";

// Waits for the handler on a thread of its own so that it never lingers as a zombie. xdg-open
// hands the URL to the browser and exits quickly; the browser it starts is not our child.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends, which is harmless.
  }
}

class XdgOpener final : public Opener {
 public:
  Status open_url(std::string_view url) override { return start_handler(url); }

  Status open_path(const std::filesystem::path& path) override {
    // An absolute path never starts with "-", so the handler cannot take it for an option.
    if (!path.is_absolute()) {
      return Error("not an absolute path: " + path.string())
          .context(std::string("start ") + kHandler);
    }
    return start_handler(path.native());
  }

 private:
  static Status start_handler(std::string_view target) {
    const std::string context = std::string("start ") + kHandler;
    if (target.find('\0') != std::string_view::npos) {
      return Error("argument holds a NUL byte").context(context);
    }
    std::string arg(target);
    char* argv[] = {const_cast<char*>(kHandler), arg.data(), nullptr};

    linux_os::SpawnSetup setup(linux_os::SpawnSetup::Detach::kSession);
    // Standard error stays with ours, so the handler's own complaints remain visible.
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const int err = ::posix_spawnp(&pid, kHandler, setup.actions(), setup.attr(), argv, environ);
    if (err != 0) return linux_os::errno_error(err).context(context);
    reap_in_background(pid);
    return {};
  }
};

}  // namespace

Opener& system_opener() {
  static XdgOpener opener;
  return opener;
}

UrlOpener& system_url_opener() { return system_opener(); }

}  // namespace wendlow::platform
