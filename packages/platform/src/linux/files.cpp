#include "wendlow/platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "os_error.hpp"
#include "wendlow/platform/random.hpp"

namespace wendlow::platform {
namespace {

using linux_os::errno_error;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result (a failed close can mean lost writes).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A name beside `path` that no other writer picks: ".{name}.tmp-{16 random hex digits}".
Result<std::filesystem::path> temporary_sibling(const std::filesystem::path& path) {
  std::array<std::uint8_t, 8> noise{};
  if (auto st = fill_os_random(noise); !st) return std::move(st).error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "." + path.filename().string() + ".tmp-";
  for (const auto b : noise) {
    name += kHex[b >> 4];
    name += kHex[b & 0xF];
  }
  return path.parent_path() / name;
}

// Makes a finished rename durable; a failure here cannot undo the rename and is not reported.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error(errno);
  }
  std::string content;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = temporary_sibling(path);
  if (!tmp) return std::move(tmp).error();
  // Mode 0666 before the umask, as a plain create would give.
  Fd fd(::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return errno_error(errno);
  Status written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = errno_error(errno);
  if (fd.close() != 0 && written) written = errno_error(errno);
  if (written && ::rename(tmp->c_str(), path.c_str()) != 0) written = errno_error(errno);
  if (!written) {
    ::unlink(tmp->c_str());
    return written;
  }
  sync_folder(path.parent_path());
  return {};
}

Result<bool> remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return errno_error(errno);
}

}  // namespace wendlow::platform

namespace wendlow::platform {
namespace {

class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); /* closing the descriptor releases the lock */ }

 private:
  int fd_;
};

}  // namespace

Result<std::optional<std::unique_ptr<FileLock>>> lock_file_exclusive(
    const std::filesystem::path& path, std::chrono::milliseconds wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return linux_os::errno_error(errno).context("open lock file " + path.string());
  // flock() locks belong to the open file description, so two opens exclude each other even
  // within one process, and the lock ends with the descriptor however the process ends.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return std::optional<std::unique_ptr<FileLock>>(std::make_unique<FlockLock>(fd));
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return linux_os::errno_error(err).context("lock " + path.string());
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd);
      return std::optional<std::unique_ptr<FileLock>>();
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace wendlow::platform
