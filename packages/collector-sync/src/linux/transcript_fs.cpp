#include "transcript_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendlow::sync::fs {
namespace {

std::string join(const std::string& dir, const char* name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

void fill_time(const struct stat& st, RegularFile& file) {
  const std::int64_t secs = st.st_mtim.tv_sec;
  const long nanos = st.st_mtim.tv_nsec;
  if (secs < 0) {
    file.before_epoch = true;
    return;
  }
  file.secs = secs;
  file.nanos = static_cast<std::uint32_t>(nanos);
}

}  // namespace

std::vector<RegularFile> walk_regular_files(const std::string& root) {
  std::vector<RegularFile> files;
  struct stat root_stat;
  if (::stat(root.c_str(), &root_stat) != 0) return files;

  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) continue;  // unreadable folder: skipped
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(handle);
      if (entry == nullptr) break;  // the end, or a failed read of this folder
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      std::string path = join(dir, entry->d_name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone, or its metadata cannot be read
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(std::move(path));
      } else if (S_ISREG(st.st_mode)) {
        RegularFile file;
        file.name = entry->d_name;
        file.path = std::move(path);
        file.size = static_cast<std::uint64_t>(st.st_size);
        fill_time(st, file);
        files.push_back(std::move(file));
      }
    }
    ::closedir(handle);
  }
  return files;
}

std::optional<std::string> read_head(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes(max_bytes, '\0');
  ssize_t got;
  do {
    got = ::read(fd, bytes.data(), max_bytes);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

}  // namespace wendlow::sync::fs
