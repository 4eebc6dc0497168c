#pragma once
// Whole-file reads, crash-safe whole-file replacement, new private files, appending and removal.
// Errors carry the operating system's message as their cause; callers add the context (usually
// naming the path). Files this module creates are private to the user (mode 0600 on Linux;
// executable ones 0700), whatever the umask allows.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

// The whole content of a file; none when the file does not exist ("not found"). Any other failure
// (no permission, a folder, a path through a non-folder) is an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Replaces the file with `bytes`: they are written to a new temporary file in the same folder,
// flushed to stable storage and then renamed over `path`, so readers and a crash at any moment see
// either the old content or the new one, never a partial file. The folder must exist. On failure
// the temporary file is removed and `path` is left as it was.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Creates `path`, which must not exist yet (a link there is never followed), with `bytes`, flushed
// to stable storage. `executable`: the owner may also run it. On failure the file is removed.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes,
                      bool executable = false);

// A file opened for appending (created when missing). Every write is one system call, so lines
// written by different threads and processes never interleave.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // One write of all the bytes; a failure is dropped.
  virtual void write(std::string_view bytes) = 0;
};

Result<std::unique_ptr<AppendFile>> open_append_file(const std::filesystem::path& path);

// Creates `path` and every missing folder above it; the folders it creates are private to the
// user (mode 0700 on Linux), the ones that exist are left as they are. Fails when a part of the
// path exists but is not a folder.
std::error_code create_folders(const std::filesystem::path& path);

// For callers that show the operating system's own error code: the same reads and replacement,
// reporting the code of the first failed step (empty on success).
//
// read_whole_file: `content` none when the file does not exist, as read_file_if_exists.
std::error_code read_whole_file(const std::filesystem::path& path,
                                std::optional<std::string>& content);
// replace_file_through: like replace_file_atomically, through the named temporary file `temp`
// (created or truncated: one left over from an interrupted write is overwritten), which is
// removed again when the replacement fails.
std::error_code replace_file_through(const std::filesystem::path& temp,
                                     const std::filesystem::path& target, std::string_view bytes);

// An exclusive advisory lock on a lock file, held until the object is destroyed. Every process
// that takes the lock through lock_file_exclusive excludes every other.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Takes the exclusive lock of `path` (the file is created with mode 0600 when missing and is
// never removed), waiting up to `wait` for another holder to let go; none when the lock was
// still held when the wait ended. Fails when the file cannot be opened or locked.
Result<std::optional<std::unique_ptr<FileLock>>> lock_file_exclusive(
    const std::filesystem::path& path, std::chrono::milliseconds wait);

// Opens a file for reading bytes (mode "rb") by its UTF-8 path; null when it cannot be opened.
std::FILE* open_file_for_reading(const std::string& utf8_path);

// Deletes a file (not a folder). True when it was deleted, false when it did not exist.
Result<bool> remove_file_if_exists(const std::filesystem::path& path);

}  // namespace wendlow::platform
