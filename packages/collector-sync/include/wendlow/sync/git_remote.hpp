#pragma once
// A git remote URL in a stable form: the host (ASCII letters lower-cased, no user, no port) and the
// path (no surrounding slashes, no ".git" suffix) joined by "/". Both the URL form
// ("scheme://user@host:port/path") and the short form ("user@host:path") are read.

#include <string>
#include <string_view>

namespace wendlow::sync {

// The empty text when the URL has no host or no path.
std::string normalize_git_remote(std::string_view url);

}  // namespace wendlow::sync
