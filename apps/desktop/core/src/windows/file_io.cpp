#include "file_io.hpp"

#include <windows.h>

namespace wendlow::desktop::detail {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

class WindowsAppendFile final : public AppendFile {
 public:
  explicit WindowsAppendFile(HANDLE h) : file_(h) {}
  void write(std::string_view bytes) override {
    DWORD written = 0;
    // Opened with append-only access, so every write lands at the current end.
    WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  Handle file_;
};

}  // namespace

std::unique_ptr<AppendFile> open_append_file(const std::filesystem::path& path,
                                             std::error_code& error) {
  Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    error = last_error();
    return nullptr;
  }
  error.clear();
  return std::make_unique<WindowsAppendFile>(file.release());
}

std::error_code read_whole_file(const std::filesystem::path& path,
                                std::optional<std::string>& content) {
  content.reset();
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return {static_cast<int>(code), std::system_category()};
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return last_error();
    if (n == 0) break;
    bytes.append(buf, n);
  }
  content = std::move(bytes);
  return {};
}

std::error_code write_through_temp_file(const std::filesystem::path& temp,
                                        const std::filesystem::path& target,
                                        std::string_view bytes) {
  {
    Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    while (!bytes.empty()) {
      DWORD n = 0;
      if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
        return last_error();
      }
      bytes.remove_prefix(n);
    }
    if (!FlushFileBuffers(file.get())) return last_error();
  }
  // Write-through: the move is on disk when the call returns.
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

}  // namespace wendlow::desktop::detail
