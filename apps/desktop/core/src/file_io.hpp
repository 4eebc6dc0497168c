#pragma once
// The few file operations of the logging and the settings file that need more than the standard
// library offers: appending whole lines with one write each, and replacing a file through a named
// temporary file with both flushed to stable storage.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace wendlow::desktop::detail {

// A file opened for appending (created when missing).
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // One write of all the bytes; a failure is dropped.
  virtual void write(std::string_view bytes) = 0;
};

std::unique_ptr<AppendFile> open_append_file(const std::filesystem::path& path,
                                             std::error_code& error);

// The whole content of a file into `content`; `content` none when the file or a folder on its
// path does not exist. Any other failure is returned.
std::error_code read_whole_file(const std::filesystem::path& path,
                                std::optional<std::string>& content);

// Creates or truncates `temp`, writes `bytes`, flushes it to stable storage, closes it, renames it
// over `target` and flushes the folder, so a crash leaves either the old or the new content under
// `target`. The first failure is returned; `target` is then left as it was and `temp` may remain.
std::error_code write_through_temp_file(const std::filesystem::path& temp,
                                        const std::filesystem::path& target,
                                        std::string_view bytes);

}  // namespace wendlow::desktop::detail
