#include "file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace wendlow::desktop::detail {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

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

// Writes everything, going on after a short write or an interruption.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::unique_ptr<AppendFile> open_append_file(const std::filesystem::path& path,
                                             std::error_code& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = last_error();
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixAppendFile>(fd);
}

std::error_code read_whole_file(const std::filesystem::path& path,
                                std::optional<std::string>& content) {
  content.reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  content = std::move(bytes);
  return {};
}

std::error_code write_through_temp_file(const std::filesystem::path& temp,
                                        const std::filesystem::path& target,
                                        std::string_view bytes) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_error();
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
    const std::error_code error = last_error();
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return last_error();
  if (::rename(temp.c_str(), target.c_str()) != 0) return last_error();
  // The rename itself is durable only once the folder is flushed. The new content is in place by
  // now, so a folder that cannot be flushed (some file systems refuse) does not fail the write.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace wendlow::desktop::detail
