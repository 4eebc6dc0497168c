#include "wendlow/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "os_error.hpp"
#include "wendlow/platform/env.hpp"

namespace wendlow::platform {
namespace {

namespace fs = std::filesystem;
using linux_os::errno_error;

// How long a later launch keeps trying to reach an instance that holds the lock but is not yet
// listening (it may have just taken the lock), and how long it waits for the running instance
// to take the connection.
constexpr auto kReachTimeout = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(20);

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Status check_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos ||
      identifier.find('\0') != std::string_view::npos) {
    return Error("not a usable instance name: \"" + std::string(identifier) + "\"");
  }
  return {};
}

// The private folder of this program under the runtime folder: created with mode 0700, or, when
// it exists, accepted only as a real folder of this user that nobody else can enter.
Result<fs::path> private_folder(std::string_view identifier) {
  auto runtime = env_path("XDG_RUNTIME_DIR");
  if (!runtime || !runtime->is_absolute()) return Error("XDG_RUNTIME_DIR is not set to a folder");
  const fs::path folder = *runtime / std::string(identifier);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return errno_error(errno).context("create " + folder.string());
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return errno_error(errno).context("inspect " + folder.string());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return Error("not a folder of this user").context("use " + folder.string());
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return errno_error(errno).context("restrict " + folder.string());
  }
  return folder;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path)
    return Error("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// The lock that only one process (and one claim within a process) holds at a time; none when
// another holds it.
Result<std::optional<Fd>> try_lock(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return errno_error(errno).context("open " + path.string());
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<Fd>();
    return errno_error(errno).context("lock " + path.string());
  }
  return std::optional<Fd>(std::move(fd));
}

class SocketInstanceLock final : public InstanceLock {
 public:
  SocketInstanceLock(Fd lock, Fd listener, Fd wake_read, Fd wake_write, fs::path socket_path,
                     std::function<void()> on_second_launch)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        socket_path_(std::move(socket_path)),
        on_second_launch_(std::move(on_second_launch)) {}

  Status start() {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
      return Error(e.what()).context("start the instance listener");
    }
    return {};
  }

  ~SocketInstanceLock() override {
    if (thread_.joinable()) {
      const char stop = 1;
      while (::write(wake_write_.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    // The socket goes before the lock, so a launch that takes the lock next finds it gone.
    ::unlink(socket_path_.c_str());
    listener_.reset();
    lock_.reset();
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) continue;
      // Only this user's own launches count; whatever the peer sends is never read.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
          cred.uid != ::getuid()) {
        continue;
      }
      peer.reset();  // closing tells the later launch that it was heard
      if (on_second_launch_) on_second_launch_();
    }
  }

  Fd lock_;
  Fd listener_;
  Fd wake_read_;
  Fd wake_write_;
  fs::path socket_path_;
  std::function<void()> on_second_launch_;
  std::thread thread_;
};

Result<std::unique_ptr<InstanceLock>> listen_as_first(Fd lock, const fs::path& socket_path,
                                                      std::function<void()> on_second_launch) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::move(addr).error();
  // Holding the lock means no other instance listens: a socket left here is a crashed one's.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return errno_error(errno).context("remove stale " + socket_path.string());
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return errno_error(errno).context("create instance socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return errno_error(errno).context("bind " + socket_path.string());
  }
  if (::listen(listener.get(), 8) != 0)
    return errno_error(errno).context("listen on " + socket_path.string());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno_error(errno).context("create wake pipe");
  auto held = std::make_unique<SocketInstanceLock>(std::move(lock), std::move(listener),
                                                   Fd(pipe_fds[0]), Fd(pipe_fds[1]), socket_path,
                                                   std::move(on_second_launch));
  if (auto st = held->start(); !st) return std::move(st).error();
  return std::unique_ptr<InstanceLock>(std::move(held));
}

// Tells the running instance of this launch and waits until it has taken the connection. False
// when nobody took it (nobody listens yet, or the instance went away before accepting).
bool tell_running_instance(const sockaddr_un& addr,
                           std::chrono::steady_clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The instance closes the connection once it has accepted it: end of file says so, a reset
  // says the listener closed without taking it.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Still queued when time runs out: the lock holder listens, so it will take it.
    if (left.count() <= 0) return true;
    pollfd pfd{fd.get(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0;
    char byte;
    const ssize_t n = ::read(fd.get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

}  // namespace

Result<InstanceClaim> claim_single_instance(std::string_view identifier,
                                            std::function<void()> on_second_launch) {
  if (auto st = check_identifier(identifier); !st) return std::move(st).error();
  auto folder = private_folder(identifier);
  if (!folder) return std::move(folder).error().context("claim single instance");
  const fs::path lock_path = *folder / "instance.lock";
  const fs::path socket_path = *folder / "instance.sock";
  auto addr = socket_address(socket_path);
  if (!addr) return std::move(addr).error().context("claim single instance");

  const auto deadline = std::chrono::steady_clock::now() + kReachTimeout;
  for (;;) {
    auto lock = try_lock(lock_path);
    if (!lock) return std::move(lock).error().context("claim single instance");
    if (*lock) {
      auto held = listen_as_first(std::move(**lock), socket_path, std::move(on_second_launch));
      if (!held) return std::move(held).error().context("claim single instance");
      return InstanceClaim(std::move(*held));
    }
    if (tell_running_instance(*addr, deadline)) return InstanceClaim(AlreadyRunning{});
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error("the running instance does not answer").context("claim single instance");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace wendlow::platform
