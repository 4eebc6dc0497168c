#pragma once
// Whole-file reads, crash-safe whole-file replacement and removal. Errors carry the operating
// system's message as their cause; callers add the context (usually naming the path).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Deletes a file (not a folder). True when it was deleted, false when it did not exist.
Result<bool> remove_file_if_exists(const std::filesystem::path& path);

}  // namespace wendlow::platform
