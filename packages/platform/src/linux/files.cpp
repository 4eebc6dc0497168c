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

std::error_code errno_code(int err) { return {err, std::system_category()}; }

// Writes everything, going on after a short write or an interruption.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error error_of(const std::error_code& code) { return errno_error(code.value()); }

// Opens a file for writing with `flags`, writes `bytes`, flushes them to stable storage and
// closes it: the first failure is returned.
std::error_code write_flushed(const std::filesystem::path& path, int flags, mode_t mode,
                              std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode));
  if (fd.get() < 0) return errno_code(errno);
  std::error_code error = write_all(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = errno_code(errno);
  if (fd.close() != 0 && !error) error = errno_code(errno);
  return error;
}

// Makes a finished rename durable; a failure here cannot undo the rename and is not reported.
void sync_folder(const std::filesystem::path& folder);

// Writes `temp` and renames it over `target`; on failure `temp` is removed.
std::error_code write_then_rename(const std::filesystem::path& temp,
                                  const std::filesystem::path& target, int flags,
                                  std::string_view bytes) {
  std::error_code error = write_flushed(temp, flags, 0600, bytes);
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) error = errno_code(errno);
  if (error) {
    // EEXIST: another writer's file, not ours to remove.
    if (error.value() != EEXIST) ::unlink(temp.c_str());
    return error;
  }
  sync_folder(target.parent_path());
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

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::error_code read_whole_file(const std::filesystem::path& path,
                                std::optional<std::string>& content) {
  content.reset();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return {};
    return errno_code(errno);
  }
  std::string bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code(errno);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  content = std::move(bytes);
  return {};
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  std::optional<std::string> content;
  if (const auto error = read_whole_file(path, content)) return error_of(error);
  return content;
}

std::error_code replace_file_through(const std::filesystem::path& temp,
                                     const std::filesystem::path& target, std::string_view bytes) {
  return write_then_rename(temp, target, O_TRUNC, bytes);
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = temporary_sibling(path);
  if (!tmp) return std::move(tmp).error();
  if (const auto error = write_then_rename(*tmp, path, O_EXCL, bytes)) return error_of(error);
  return {};
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool executable) {
  const auto error = write_flushed(path, O_EXCL | O_NOFOLLOW, executable ? 0700 : 0600, bytes);
  if (!error) return {};
  // EEXIST: the name was taken before us and is not ours to remove.
  if (error.value() != EEXIST) ::unlink(path.c_str());
  return error_of(error);
}

namespace {

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  void write(std::string_view bytes) override {
    [[maybe_unused]] const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(errno);
  return std::unique_ptr<AppendFile>(std::make_unique<PosixAppendFile>(fd));
}

std::error_code create_folders(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat info {};
    if (err == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return errno_code(err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

std::FILE* open_file_for_reading(const std::string& utf8_path) {
  return std::fopen(utf8_path.c_str(), "rbe");  // close-on-exec: no child inherits it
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
