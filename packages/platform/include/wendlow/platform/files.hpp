#pragma once
// Whole-file reads, crash-safe whole-file replacement and removal. Errors carry the operating
// system's message as their cause; callers add the context (usually naming the path).

#include <filesystem>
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

// Deletes a file (not a folder). True when it was deleted, false when it did not exist.
Result<bool> remove_file_if_exists(const std::filesystem::path& path);

}  // namespace wendlow::platform
