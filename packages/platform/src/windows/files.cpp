#include "wendlow/platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <thread>

#include "wendlow/platform/random.hpp"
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

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    if (is_not_found(GetLastError())) return std::optional<std::string>();
    return windows_os::last_error();
  }
  std::string content;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return windows_os::last_error();
    if (n == 0) break;
    content.append(buf, n);
  }
  return std::optional<std::string>(std::move(content));
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto tmp = temporary_sibling(path);
  if (!tmp) return std::move(tmp).error();
  Handle file(CreateFileW(tmp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return windows_os::last_error();
  Status written;
  while (written && !bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file.get(), bytes.data(), chunk, &n, nullptr)) {
      written = windows_os::last_error();
    } else {
      bytes.remove_prefix(n);
    }
  }
  if (written && !FlushFileBuffers(file.get())) written = windows_os::last_error();
  if (!file.close() && written) written = windows_os::last_error();
  if (written && !MoveFileExW(tmp->c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = windows_os::last_error();
  }
  if (!written) DeleteFileW(tmp->c_str());
  return written;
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

Result<bool> remove_file_if_exists(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  if (is_not_found(GetLastError())) return false;
  return windows_os::last_error();
}

}  // namespace wendlow::platform
