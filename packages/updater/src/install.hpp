#pragma once
// Writing the verified installer and starting it: one implementation per operating system.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "wendlow/platform/error.hpp"

namespace wendlow::updater {

// Makes a new folder only the user can enter (mode 0700) under `parent` and writes `bytes` to
// `file_name` in it with exclusive create (an existing file or link is never opened), flushed to
// storage. Returns the file's path; on failure nothing is left behind.
Result<std::filesystem::path> write_installer(const std::filesystem::path& parent,
                                              std::string_view file_name, std::string_view bytes);

// Starts `program` with `args` directly (no shell), detached from this process so it outlives it.
// Fails when it cannot be started.
Status start_installer(const std::filesystem::path& program, const std::vector<std::string>& args);

// Flushes the standard streams and ends the process at once with `code`.
[[noreturn]] void exit_now(int code);

}  // namespace wendlow::updater
