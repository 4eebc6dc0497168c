#pragma once
// Test helper: makes an existing file unreadable to this process while the object lives. Linux:
// every permission is taken away, which binds no one running as root (`binds()` is false then
// and the file is left as it is). Windows: the file is held open with no sharing, so every other
// open fails with a sharing violation.

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace wendlow::embedder::testing {

class UnreadableFile {
 public:
  explicit UnreadableFile(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    binds_ = handle_ != INVALID_HANDLE_VALUE;
#else
    if (::geteuid() == 0) return;
    std::filesystem::permissions(path, std::filesystem::perms::none);
    binds_ = true;
#endif
  }
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;
  ~UnreadableFile() {
#ifdef _WIN32
    if (binds_) CloseHandle(handle_);
#endif
  }

  bool binds() const { return binds_; }

 private:
  bool binds_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace wendlow::embedder::testing
