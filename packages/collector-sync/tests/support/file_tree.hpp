#pragma once
// Test helpers that build small file trees the way each system allows: last-write times, links,
// names that are no Unicode text, and paths written as UTF-8 text with "/".
//
// Under Wine, CreateSymbolicLinkW reports success and makes nothing, but Wine shows a link of the
// Linux file system as a reparse point; there links are made and removed by Linux's ln and rm,
// which Wine starts like any program.

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <winternl.h>
// clang-format on
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/testing/wine.hpp"

namespace wendlow::sync::test_support {

using platform::testing::under_wine;

// The finest step of last-write times the system keeps.
#ifdef _WIN32
inline constexpr std::uint32_t kFileTimeStepNanos = 100;
#else
inline constexpr std::uint32_t kFileTimeStepNanos = 1;
#endif

// The nanoseconds of a last-write time as the system keeps them.
constexpr std::uint32_t kept(std::uint32_t nanos) { return nanos - nanos % kFileTimeStepNanos; }

// A path below `base` from relative UTF-8 text written with "/".
inline std::filesystem::path below(const std::filesystem::path& base, std::string_view relative) {
  return base / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
}

// The text the transcript walk gives for `relative` (UTF-8, written with "/") below the root
// text `root`: joined by the system's separator.
inline std::string listed_below(const std::string& root, std::string relative) {
#ifdef _WIN32
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return root + "\\" + relative;
#else
  return root + "/" + relative;
#endif
}

// Sets the last-write time of `path` itself (a link is not followed).
inline void set_last_write_time(const std::filesystem::path& path, std::int64_t secs,
                                std::uint32_t nanos = 0) {
#ifdef _WIN32
  HANDLE h =
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  // FILETIME counts 100-nanosecond steps since 1601-01-01.
  const std::int64_t ticks = 116444736000000000LL + secs * 10000000LL + nanos / 100;
  const FILETIME t{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t)) << path;
  CloseHandle(h);
#else
  const timespec time{static_cast<time_t>(secs), static_cast<long>(nanos)};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
#endif
}

#ifdef _WIN32
// Starts a Linux program under Wine in `folder` and waits until `done` says it has had its effect
// (the process handle does not follow a Linux program to its end).
template <typename Done>
void run_linux_program(const std::wstring& name, const std::wstring& args,
                       const std::filesystem::path& folder, Done done) {
  const std::wstring program = L"Z:\\bin\\" + name;
  std::wstring line = program + L" " + args;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             folder.c_str(), &startup, &info))
      << GetLastError();
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
  ASSERT_TRUE(done()) << "Z:\\bin\\" << std::filesystem::path(name) << " in " << folder;
}

inline bool entry_exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
#endif

// Makes `link`, a symbolic link to `target` (a folder when `folder`).
inline void make_link(const std::filesystem::path& target, const std::filesystem::path& link,
                      bool folder) {
#ifdef _WIN32
  if (!under_wine()) {
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), target.c_str(), flags))
        << link << " " << GetLastError();
    return;
  }
  const auto relative = std::filesystem::relative(target, link.parent_path()).generic_wstring();
  run_linux_program(L"ln", L"-s \"" + relative + L"\" \"" + link.filename().wstring() + L"\"",
                    link.parent_path(), [&] { return entry_exists(link); });
#else
  (void)folder;
  std::filesystem::create_symlink(target, link);
#endif
}

// Removes the link `link` itself, never what it names.
inline void remove_link(const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
  if (under_wine()) {
    run_linux_program(L"rm", L"-f \"" + link.filename().wstring() + L"\"", link.parent_path(),
                      [&] { return !entry_exists(link); });
  } else if (folder) {
    RemoveDirectoryW(link.c_str());
  } else {
    DeleteFileW(link.c_str());
  }
#else
  (void)folder;
  std::filesystem::remove(link);
#endif
}

// Wine shows a link to a file as a plain file, with nothing to tell the two apart.
inline bool file_links_show_as_files() { return under_wine(); }

// Whether the file system keeps names that are no Unicode text. Wine hands names on to the Linux
// file system as UTF-8, which has no form for an unpaired surrogate.
inline bool not_unicode_names_kept() { return !under_wine(); }

// A name that is no Unicode text, made of `prefix`, one such unit and `suffix`: a byte that is no
// UTF-8 on Linux, an unpaired surrogate on Windows.
inline std::filesystem::path not_unicode_name(std::string_view prefix, std::string_view suffix) {
#ifdef _WIN32
  std::wstring name(prefix.begin(), prefix.end());
  name += L'\xD800';
  name.append(suffix.begin(), suffix.end());
  return name;
#else
  return std::string(prefix) + "\xff" + std::string(suffix);
#endif
}

// Makes a FIFO at `path`. Windows file systems hold no FIFOs: there nothing is made.
inline void make_fifo(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
#else
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
#endif
}

// Folders of 250 characters one below the other: this many make a path longer than the system
// accepts (4096 bytes on Linux, and under Wine, which passes the Linux path on; 32767 characters
// on Windows).
#ifdef _WIN32
inline constexpr int kLevelsPastThePathLimit = 140;
#else
inline constexpr int kLevelsPastThePathLimit = 20;
#endif

#ifdef _WIN32
// `name` relative to the folder `parent` (a handle), as the NT file calls take it: the whole path
// is never spelt out. It points into `name`, which must outlive it.
class NameAt {
 public:
  NameAt(HANDLE parent, const std::wstring& name)
      : text_{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
              static_cast<USHORT>(name.size() * sizeof(wchar_t)),
              const_cast<wchar_t*>(name.c_str())} {
    InitializeObjectAttributes(&attributes_, &text_, OBJ_CASE_INSENSITIVE, parent, nullptr);
  }
  NameAt(const NameAt&) = delete;
  NameAt& operator=(const NameAt&) = delete;
  OBJECT_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  UNICODE_STRING text_;
  OBJECT_ATTRIBUTES attributes_;
};

inline ULONG kind_options(bool folder) {
  return (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) | FILE_SYNCHRONOUS_IO_NONALERT;
}

// Creates `name` in the folder `parent`, relative to it. A folder is opened for listing and
// deletion; none when the creation fails.
inline std::optional<HANDLE> create_at(HANDLE parent, const std::wstring& name, bool folder) {
  NameAt at(parent, name);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const ACCESS_MASK access =
      (folder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : FILE_GENERIC_WRITE) | DELETE | SYNCHRONIZE;
  const NTSTATUS status =
      NtCreateFile(&h, access, at.attributes(), &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
                   kind_options(folder), nullptr, 0);
  if (status < 0) return std::nullopt;
  return h;
}

// Opens the entry `name` of the folder `parent` for deletion (a folder also for listing); none
// when it cannot be opened.
inline std::optional<HANDLE> open_at(HANDLE parent, const std::wstring& name, bool folder) {
  NameAt at(parent, name);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status =
      NtOpenFile(&h, (folder ? FILE_LIST_DIRECTORY | FILE_TRAVERSE : 0) | DELETE | SYNCHRONIZE,
                 at.attributes(), &io, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 kind_options(folder));
  if (status < 0) return std::nullopt;
  return h;
}

// Deletes an entry opened for deletion once the handle, closed here, is gone.
inline void delete_on_close(HANDLE h) {
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  CloseHandle(h);
}
#endif

// Makes in the folder `chain` (which exists) `levels` folders named `component` one below the
// other, each made through a handle of the one above, and the empty file `name` in the deepest.
inline void make_deep_chain(const std::filesystem::path& chain, const std::string& component,
                            int levels, const std::string& name) {
#ifdef _WIN32
  std::vector<HANDLE> opened;
  HANDLE top = CreateFileW(chain.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(top, INVALID_HANDLE_VALUE) << chain;
  opened.push_back(top);
  const std::wstring wide_component(component.begin(), component.end());
  for (int level = 0; level < levels; ++level) {
    const auto next = create_at(opened.back(), wide_component, true);
    if (!next) break;
    opened.push_back(*next);
  }
  const bool all_levels = opened.size() == static_cast<std::size_t>(levels) + 1;
  const auto file = all_levels
                        ? create_at(opened.back(), std::wstring(name.begin(), name.end()), false)
                        : std::nullopt;
  if (file) CloseHandle(*file);
  for (HANDLE h : opened) CloseHandle(h);
  ASSERT_TRUE(all_levels) << opened.size() - 1 << " of " << levels << " levels";
  ASSERT_TRUE(file.has_value()) << name;
#else
  int fd = ::open(chain.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0700), 0);
    const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  const int file = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
#endif
}

#ifndef _WIN32
// Removes a tree whose paths may be too long for path-based calls, walking by folder handles.
inline void remove_tree_at(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    ::unlinkat(parent_fd, name.c_str(), 0);
    return;
  }
  std::vector<std::string> children;
  if (DIR* d = ::fdopendir(::dup(fd))) {
    while (const dirent* e = ::readdir(d)) {
      const std::string child = e->d_name;
      if (child != "." && child != "..") children.push_back(child);
    }
    ::closedir(d);
  }
  for (const auto& child : children) remove_tree_at(fd, child);
  ::close(fd);
  ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}
#endif

// Removes the folder `tree` in `folder` with all it holds, also where its paths are too long for
// path-based calls. Wine removes a deep file by its whole Linux path, which fails; there Linux's
// rm, which goes by folder handles, does it.
inline void remove_deep_tree(const std::filesystem::path& folder, const std::string& tree) {
#ifdef _WIN32
  const auto path = folder / tree;
  if (under_wine()) {
    run_linux_program(L"rm", L"-rf \"" + path.filename().wstring() + L"\"", folder,
                      [&] { return !entry_exists(path); });
    return;
  }
  // Depth first, each entry deleted through a handle opened relative to its folder.
  std::vector<HANDLE> opened;
  HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  opened.push_back(h);
  while (true) {
    // A folder of the chain holds files, which go now, and at most one folder, entered next.
    alignas(8) char buffer[64 * 1024];
    if (!GetFileInformationByHandleEx(opened.back(), FileIdBothDirectoryRestartInfo, buffer,
                                      sizeof buffer)) {
      break;
    }
    std::optional<HANDLE> child;
    for (auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;
         e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(e) +
                                                      e->NextEntryOffset)) {
      const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      const bool is_folder = (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      const auto entry =
          name == L"." || name == L".." ? std::nullopt : open_at(opened.back(), name, is_folder);
      if (entry && is_folder) {
        child = entry;
      } else if (entry) {
        delete_on_close(*entry);
      }
      if (e->NextEntryOffset == 0) break;
    }
    if (!child) break;
    opened.push_back(*child);
  }
  // The deepest folder is empty now; each one above holds only the one below.
  for (; !opened.empty(); opened.pop_back()) delete_on_close(opened.back());
#else
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  remove_tree_at(fd, tree);
  ::close(fd);
#endif
}

}  // namespace wendlow::sync::test_support
