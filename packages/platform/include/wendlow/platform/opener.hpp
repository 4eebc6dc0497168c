#pragma once
// Opens a URL with the desktop's default handler (for http and https: the default browser), or a
// file or folder with the desktop's handler for it (for a folder: the file manager).
//
// The opener only starts the handler and does not wait for it: success means the handler was
// started, not that a page was shown. Linux: `xdg-open` started from an argument vector (never a
// shell) in a session of its own, with standard input and output on /dev/null; it is reaped in
// the background, so no process is left behind as a zombie. Windows: the shell's "open" verb.

#include <filesystem>
#include <string_view>

#include "wendlow/platform/error.hpp"

namespace wendlow::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Fails when the handler cannot be started (not installed, a URL holding a NUL byte).
  virtual Status open_url(std::string_view url) = 0;
};

// Opens URLs and paths. The path reaches the handler as one argument, never through a shell.
class Opener : public UrlOpener {
 public:
  // Fails when the path is not absolute or the handler cannot be started.
  virtual Status open_path(const std::filesystem::path& path) = 0;
};

// The operating system's opener, shared by the whole process (thread-safe).
Opener& system_opener();
UrlOpener& system_url_opener();

}  // namespace wendlow::platform
