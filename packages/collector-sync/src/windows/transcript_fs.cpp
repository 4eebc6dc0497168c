// The transcript walk on Windows. Paths are UTF-8 text; the system is asked in UTF-16. Entries
// whose names are not valid UTF-16 (an unpaired surrogate) have no UTF-8 form and are left out.
// Links (reparse points that stand for another name: symbolic links, junctions, mount points)
// are never followed, except a link given as the root itself.

#include "transcript_fs.hpp"

#include <windows.h>

#include <cwchar>

namespace wendlow::sync::fs {
namespace {

// Strict UTF-8 to UTF-16; none for text that is not valid UTF-8.
std::optional<std::wstring> to_wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// Strict UTF-16 to UTF-8; none for a name holding an unpaired surrogate.
std::optional<std::string> to_utf8(const wchar_t* name) {
  const int length = static_cast<int>(std::wcslen(name));
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, length, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, length, out.data(), n, nullptr, nullptr);
  return out;
}

// The text handed to the system: separators made uniform and, for a long drive path, the
// prefix that lifts the MAX_PATH limit.
std::wstring system_path(std::wstring path) {
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  // (A path that already starts with "\\?\" is a drive path neither.)
  const bool drive_path = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
  if (drive_path && path.size() >= MAX_PATH - 12) path.insert(0, L"\\\\?\\");
  return path;
}

bool ends_with_separator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string join(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && !ends_with_separator(path)) path.push_back('\\');
  path += name;
  return path;
}

// Symbolic links, junctions and mount points name another place; other reparse points (cloud
// placeholders, deduplicated files) are the file or folder itself. A reparse point without a
// tag (Wine shows links of the Linux file system so) is taken for a link.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

void fill_time(const FILETIME& time, RegularFile& file) {
  // FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  constexpr std::uint64_t kPerSecond = 10000000ULL;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks < kUnixEpoch) {
    file.before_epoch = true;
    return;
  }
  const std::uint64_t since = ticks - kUnixEpoch;
  file.secs = static_cast<std::int64_t>(since / kPerSecond);
  file.nanos = static_cast<std::uint32_t>(since % kPerSecond) * 100;
}

class FindHandle {
 public:
  explicit FindHandle(HANDLE h) : h_(h) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace

std::vector<RegularFile> walk_regular_files(const std::string& root) {
  std::vector<RegularFile> files;
  const auto wide_root = to_wide(root);
  if (!wide_root || wide_root->empty()) return files;
  // The root's metadata, through a link when the root is one; a linked root is then walked at
  // its target, while the paths keep the root's own text.
  std::wstring start = *wide_root;
  {
    HANDLE h = CreateFileW(system_path(*wide_root).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return files;
    const DWORD attributes = GetFileAttributesW(system_path(*wide_root).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::wstring target(MAX_PATH, L'\0');
      DWORD n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
      if (n >= target.size()) {
        target.resize(n);
        n = GetFinalPathNameByHandleW(h, target.data(), static_cast<DWORD>(target.size()), 0);
      }
      if (n > 0 && n < target.size()) start = target.substr(0, n);
    }
    CloseHandle(h);
  }

  struct Folder {
    std::string path;  // UTF-8, as listed
    std::wstring wide;
  };
  std::vector<Folder> pending{{root, start}};
  while (!pending.empty()) {
    const Folder dir = std::move(pending.back());
    pending.pop_back();
    std::wstring pattern = dir.wide;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    FindHandle find(FindFirstFileExW(system_path(pattern).c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find.valid()) continue;  // unreadable folder, or not a folder: skipped
    do {
      const wchar_t* name = entry.cFileName;
      if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
      if (is_link(entry.dwFileAttributes, entry.dwReserved0)) continue;
      auto utf8_name = to_utf8(name);
      if (!utf8_name) continue;
      std::string path = join(dir.path, *utf8_name);
      std::wstring wide = dir.wide;
      if (!wide.empty() && wide.back() != L'\\' && wide.back() != L'/') wide += L'\\';
      wide += name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back({std::move(path), std::move(wide)});
        continue;
      }
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) continue;
      // The folder entry's size and time can lag behind a file that is still open for
      // writing; the file's own record is current.
      WIN32_FILE_ATTRIBUTE_DATA info;
      if (!GetFileAttributesExW(system_path(wide).c_str(), GetFileExInfoStandard, &info)) {
        continue;  // gone, or its metadata cannot be read
      }
      if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) continue;
      RegularFile file;
      file.name = std::move(*utf8_name);
      file.path = std::move(path);
      file.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      fill_time(info.ftLastWriteTime, file);
      files.push_back(std::move(file));
    } while (FindNextFileW(find.get(), &entry));
  }
  return files;
}

std::optional<std::string> read_head(const std::string& path, std::size_t max_bytes) {
  const auto wide = to_wide(path);
  if (!wide) return std::nullopt;
  // Shared for writing and deleting: the agent may be appending to the transcript right now.
  HANDLE file = CreateFileW(system_path(*wide).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes(max_bytes, '\0');
  DWORD got = 0;
  const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(max_bytes), &got, nullptr);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace wendlow::sync::fs
