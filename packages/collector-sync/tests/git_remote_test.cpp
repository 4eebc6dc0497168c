#include "wendlow/sync/git_remote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wendlow::sync {
namespace {

TEST(NormalizeGitRemote, Table) {
  struct Case {
    std::string url;
    std::string out;
  };
  const Case cases[] = {
      {"https://user@GitHub.COM:8443/Owner/Repo.git", "github.com/Owner/Repo"},
      {"git@GitHub.COM:Owner/Repo.git", "github.com/Owner/Repo"},
      {"  ssh://git@example.org/team/tool\n", "example.org/team/tool"},
      {"https://a:b@c@host.example/x", "host.example/x"},  // the last at sign ends the user part
      {"file://x/y", "x/y"},                               // any scheme
      {"https://example.com", ""},                         // nothing after the host
      {"https://example.com/", ""},
      {"https://example.com//", ""},
      {"https://example.com/.git", ""},
      {"https://example.com/a.git", "example.com/a"},
      {"https://example.com/o/r.git///", "example.com/o/r"},
      {"https://example.com//o/r/", "example.com/o/r"},
      {"https://example.com/o/r.git.git", "example.com/o/r.git"},  // removed once
      // A "/.git" ending gives the same identity as ".git": no slash left behind.
      {"https://h.com/o/r/.git", "h.com/o/r"},
      {"git@h.com:o/r/.git", "h.com/o/r"},
      {"https://h.com/o/r//.git/", "h.com/o/r"},
      {"https://[FE80::1]:8080/o/r", "[fe80::1]/o/r"},
      {"https://[::1/o/r", "[/o/r"},  // no closing bracket: the host ends at the first ":"
      {"https://:8080/o/r", ""},      // empty host
      {"C:\\Users\\dev\\repo", "c/\\Users\\dev\\repo"},
      {"some/dir:path", ""},  // a "/" before the first ":"
      {":path", ""},
      {"host-only", ""},
      {"host:", ""},
      {"git@host:", ""},
      {"u@HOST:Ä/Ö", "host/Ä/Ö"},  // only ASCII letters change case; the path keeps its case
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_git_remote(c.url), c.out) << c.url;
}

}  // namespace
}  // namespace wendlow::sync
