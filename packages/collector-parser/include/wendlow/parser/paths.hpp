#pragma once
// Repository-relative file paths. Purely textual: Windows and POSIX forms in the same text, no
// file-system access. Anything that cannot be shown to lie inside the working directory is
// "outside_repo".

#include <string>
#include <string_view>
#include <vector>

namespace wendlow::parser {

struct PathPrefix {
  enum class Kind { Relative, Root, Disk, DiskRelative, Unc };
  Kind kind = Kind::Relative;
  char letter = 0;     // Disk and DiskRelative, ASCII lower case
  std::string server;  // Unc, ASCII lower case
  std::string share;   // Unc, ASCII lower case
  bool operator==(const PathPrefix&) const = default;
};

struct NormalizedPath {
  PathPrefix prefix;
  std::vector<std::string> components;
};

NormalizedPath normalize_path(std::string_view text);

// The path relative to `cwd` joined with "/", "." for `cwd` itself, or "outside_repo".
std::string normalize_repo_path(std::string_view cwd, std::string_view path);

}  // namespace wendlow::parser
