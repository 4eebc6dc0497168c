#include "wendlow/platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <thread>

#include "wendlow/platform/random.hpp"
#include "wendlow/platform/utf8.hpp"
#include "win_text.hpp"

namespace wendlow::platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  bool close() {
    const bool ok = !valid() || CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void release() { h_ = INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

Result<std::filesystem::path> temporary_sibling(const std::filesystem::path& path) {
  std::array<std::uint8_t, 8> noise{};
  if (auto st = fill_os_random(noise); !st) return std::move(st).error();
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring name = L"." + path.filename().wstring() + L".tmp-";
  for (const auto b : noise) {
    name += kHex[b >> 4];
    name += kHex[b & 0xF];
  }
  return path.parent_path() / name;
}

}  // namespace

namespace {

std::error_code code_of(DWORD code) { return {static_cast<int>(code), std::system_category()}; }
std::error_code last_code() { return code_of(GetLastError()); }
Error error_of(const std::error_code& code) {
  return Error(windows_os::system_error_text(static_cast<DWORD>(code.value())));
}

// Creates `path` with `disposition`, writes `bytes` and flushes them to stable storage.
std::error_code write_flushed(const std::filesystem::path& path, DWORD disposition,
                              std::string_view bytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_code();
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) return last_code();
    bytes.remove_prefix(n);
  }
  if (!FlushFileBuffers(file.get())) return last_code();
  if (!file.close()) return last_code();
  return {};
}

// Writes `temp` and moves it over `target` (write-through: the move is on disk when the call
// returns); on failure `temp` is removed.
std::error_code write_then_rename(const std::filesystem::path& temp,
                                  const std::filesystem::path& target, DWORD disposition,
                                  std::string_view bytes) {
  std::error_code error = write_flushed(temp, disposition, bytes);
  if (!error && !MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = last_code();
  }
  // ERROR_FILE_EXISTS: another writer's file, not ours to remove.
  if (error && error.value() != ERROR_FILE_EXISTS) DeleteFileW(temp.c_str());
  return error;
}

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

std::error_code read_whole_file(const std::filesystem::path& path,
                                std::optional<std::string>& content) {
  content.reset();
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (is_not_found(code)) return {};
    return code_of(code);
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return last_code();
    if (n == 0) break;
    bytes.append(buf, n);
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
  return write_then_rename(temp, target, CREATE_ALWAYS, bytes);
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = temporary_sibling(path);
  if (!tmp) return std::move(tmp).error();
  if (const auto error = write_then_rename(*tmp, path, CREATE_NEW, bytes)) return error_of(error);
  return {};
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool) {
  const auto error = write_flushed(path, CREATE_NEW, bytes);
  if (!error) return {};
  // The name was taken before us: not ours to remove.
  if (error.value() != ERROR_FILE_EXISTS) DeleteFileW(path.c_str());
  return error_of(error);
}

std::error_code create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return error;
}

Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return windows_os::last_error();
  return std::unique_ptr<AppendFile>(std::make_unique<WindowsAppendFile>(file));
}

namespace {

// The lock lasts as long as the handle: closing it releases the range.
class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE file) : file_(file) {}
  ~WindowsFileLock() override {
    OVERLAPPED whole{};
    UnlockFileEx(file_.get(), 0, MAXDWORD, MAXDWORD, &whole);
  }

 private:
  Handle file_;
};

}  // namespace

Result<std::optional<std::unique_ptr<FileLock>>> lock_file_exclusive(
    const std::filesystem::path& path, std::chrono::milliseconds wait) {
  // The lock file itself is shared: only the locked range excludes.
  HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return windows_os::last_error();
  Handle file(raw);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                   MAXDWORD, &whole)) {
      break;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return windows_os::last_error();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<std::unique_ptr<FileLock>>();
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  HANDLE held = file.get();
  file.release();
  return std::optional<std::unique_ptr<FileLock>>(std::make_unique<WindowsFileLock>(held));
}

std::FILE* open_file_for_reading(const std::string& utf8_path) {
  const auto wide = path_from_utf8(utf8_path);
  return _wfopen(wide.c_str(), L"rbN");  // N: no child inherits it
}

Result<bool> remove_file_if_exists(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  if (is_not_found(GetLastError())) return false;
  return windows_os::last_error();
}

}  // namespace wendlow::platform
