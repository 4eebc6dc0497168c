#include "wendlow/parser/paths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::parser {

void PrintTo(const PathPrefix& p, std::ostream* os) {
  *os << "{kind " << static_cast<int>(p.kind) << ", letter '" << (p.letter ? p.letter : ' ')
      << "', server \"" << p.server << "\", share \"" << p.share << "\"}";
}

namespace {

using Kind = PathPrefix::Kind;

PathPrefix prefix(Kind kind, char letter = 0, std::string server = "", std::string share = "") {
  return PathPrefix{kind, letter, std::move(server), std::move(share)};
}

TEST(NormalizePath, PrefixesAndComponents) {
  struct Case {
    std::string_view text;
    PathPrefix prefix;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"", prefix(Kind::Relative), {}},
      {" \t\xe3\x80\x80 a/b\xc2\xa0\n", prefix(Kind::Relative), {"a", "b"}},
      {"./src/./lib.rs", prefix(Kind::Relative), {"src", "lib.rs"}},
      {"src\\Lib.rs", prefix(Kind::Relative), {"src", "Lib.rs"}},
      {"a//b/", prefix(Kind::Relative), {"a", "b"}},
      {"../x", prefix(Kind::Relative), {"..", "x"}},
      {"a/../../x", prefix(Kind::Relative), {"..", "x"}},
      {"../../x/..", prefix(Kind::Relative), {"..", ".."}},
      {"1:/x", prefix(Kind::Relative), {"1:", "x"}},
      {"/", prefix(Kind::Root), {}},
      {"/../repo/x", prefix(Kind::Root), {"repo", "x"}},
      {"\\a\\..\\..\\b", prefix(Kind::Root), {"b"}},
      {"//server/share/x", prefix(Kind::Root), {"server", "share", "x"}},
      {"\\\\", prefix(Kind::Root), {}},
      {"\\\\server", prefix(Kind::Root), {"server"}},
      {"\\\\server\\", prefix(Kind::Root), {"server"}},
      {"C:", prefix(Kind::DiskRelative, 'c'), {}},
      {"C:foo\\..\\..\\bar", prefix(Kind::DiskRelative, 'c'), {"..", "bar"}},
      {"C:\\Users\\Dev", prefix(Kind::Disk, 'c'), {"Users", "Dev"}},
      {"z:/..", prefix(Kind::Disk, 'z'), {}},
      {"\\\\Server\\Share", prefix(Kind::Unc, 0, "server", "share"), {}},
      {"\\\\Server\\Share\\Repo\\a.txt",
       prefix(Kind::Unc, 0, "server", "share"),
       {"Repo", "a.txt"}},
      {"\\\\srv/sh/x/../../y", prefix(Kind::Unc, 0, "srv", "sh"), {"y"}},
      // Only the first two separators split a UNC text; empty pieces are dropped after that, so
      // a doubled separator moves the rest into the share.
      {"\\\\\\srv\\sh\\x", prefix(Kind::Unc, 0, "srv", "sh\\x"), {}},
      {"\\\\srv\\\\Sh\\x", prefix(Kind::Unc, 0, "srv", "sh\\x"), {}},
  };
  for (const auto& c : cases) {
    const NormalizedPath got = normalize_path(c.text);
    EXPECT_EQ(got.prefix, c.prefix) << "text: " << c.text;
    EXPECT_EQ(got.components, c.components) << "text: " << c.text;
  }
}

TEST(NormalizeRepoPath, RelativeToTheWorkingDirectory) {
  struct Case {
    std::string_view cwd;
    std::string_view path;
    std::string_view want;
  };
  const Case cases[] = {
      // Windows drives: letter, separators and the shared components ignore case.
      {"C:\\Users\\dev\\proj", "c:/users/DEV/proj/src/Main.rs", "src/Main.rs"},
      {"C:\\Users\\dev\\proj", "C:\\Users\\dev\\proj\\", "."},
      {"C:\\Users\\dev\\proj", "D:\\Users\\dev\\proj\\a", "outside_repo"},
      {"C:\\r\\\xc3\x89", "c:\\r\\\xc3\xa9\\x", "outside_repo"},  // only A to Z fold
      // POSIX roots compare byte for byte.
      {"/home/dev/proj", "/home/dev/Proj/a.txt", "outside_repo"},
      {"/home/dev/proj", "/home/dev/proj", "."},
      {"/home/dev/proj", "/home/dev/proj/", "."},
      {"/home/dev/proj", "  /home/dev/proj/a.txt\t", "a.txt"},
      {"/home/dev/proj", "/home/dev", "outside_repo"},
      {"/home/dev/proj", "/home/dev/project/a", "outside_repo"},
      {"/repo", "/repo/../repo/x", "x"},
      {"/repo", "/../repo/x", "x"},
      {"/repo", "/repo/~x", "outside_repo"},
      {"/repo", "/repo/$x/y", "outside_repo"},
      {"/repo", "/repo/C:x", "outside_repo"},
      {"/repo", "/other/x", "outside_repo"},
      {"/", "/etc/passwd", "etc/passwd"},
      // UNC shares: server and share ignore case, so do the shared folders.
      {"\\\\server\\share\\Repo", "\\\\Server\\Share\\repo\\a.txt", "a.txt"},
      {"\\\\server\\share\\Repo", "\\\\server\\other\\Repo\\a.txt", "outside_repo"},
      {"\\\\server\\share", "//server/share/x", "outside_repo"},
      {"//server/share", "//server/share/x", "x"},
      // Windows and POSIX forms never match; relative or empty working directories reject
      // absolute paths.
      {"/repo", "C:\\repo\\x", "outside_repo"},
      {"C:\\repo", "/repo/x", "outside_repo"},
      {"", "/repo/x", "outside_repo"},
      {"", "C:\\x", "outside_repo"},
      {"repo", "/repo/x", "outside_repo"},
      // Relative paths are taken as already relative to the working directory.
      {"/repo", "src\\lib.rs", "src/lib.rs"},
      {"", "src\\lib.rs", "src/lib.rs"},
      {"C:\\elsewhere", "src\\lib.rs", "src/lib.rs"},
      {"/repo", "./src/./lib.rs", "src/lib.rs"},
      {"/repo", "src/../lib.rs", "lib.rs"},
      {"/repo", "a/..", "."},
      {"/repo", ".", "."},
      {"/repo", "src/$x", "src/$x"},
      {"/repo", "../x", "outside_repo"},
      {"/repo", "a/../../x", "outside_repo"},
      {"/repo", "./~/x", "outside_repo"},
      {"/repo", "~/x", "outside_repo"},
      {"/repo", "$HOME/x", "outside_repo"},
      {"C:\\repo", "C:foo", "outside_repo"},
      {"C:\\repo", "C:", "outside_repo"},
      {"/repo", "", "outside_repo"},
      {"/repo", "   ", "outside_repo"},
      {"/repo", "\xe3\x80\x80", "outside_repo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_repo_path(c.cwd, c.path), c.want)
        << "cwd: " << c.cwd << ", path: " << c.path;
  }
}

}  // namespace
}  // namespace wendlow::parser
