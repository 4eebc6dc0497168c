// The shared walk cases (support/walk_cases.hpp) on Windows, and what only Windows has: 100-ns
// file times, names that are not valid UTF-16 and junctions.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "support/file_tree.hpp"
#include "support/walk_cases.hpp"
#include "transcript_fs.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"

namespace wendlow::sync {
namespace {

namespace stdfs = std::filesystem;
using test_support::below;
using testing::TreeEntry;

std::string utf8(const stdfs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string windows_relative(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Links go before the folder is removed, so the removal never walks through one.
void remove_links(const stdfs::path& base, const std::vector<TreeEntry>& tree) {
  for (const auto& e : tree) {
    if (e.kind != TreeEntry::Kind::FileLink && e.kind != TreeEntry::Kind::FolderLink) continue;
    test_support::remove_link(below(base, e.path), e.kind == TreeEntry::Kind::FolderLink);
  }
}

void build(const stdfs::path& base, const std::vector<TreeEntry>& tree) {
  for (const auto& e : tree) {
    const auto path = below(base, e.path);
    stdfs::create_directories(path.parent_path());
    switch (e.kind) {
      case TreeEntry::Kind::File:
        std::ofstream(path, std::ios::binary) << e.content;
        test_support::set_last_write_time(path, e.secs, e.nanos);
        break;
      case TreeEntry::Kind::Folder:
        stdfs::create_directories(path);
        break;
      case TreeEntry::Kind::FileLink:
      case TreeEntry::Kind::FolderLink:
        test_support::make_link(below(base, e.target), path, e.kind == TreeEntry::Kind::FolderLink);
        break;
    }
  }
}

const TreeEntry* entry_for(const std::vector<TreeEntry>& tree, const std::string& walked) {
  for (const auto& e : tree) {
    if (windows_relative(e.path) == "root\\" + walked) return &e;
  }
  for (const auto& e : tree) {
    if (e.path == "root" && e.kind == TreeEntry::Kind::FolderLink) {
      for (const auto& f : tree) {
        if (windows_relative(f.path) == windows_relative(e.target) + "\\" + walked) return &f;
      }
    }
  }
  return nullptr;
}

TEST(TranscriptWalk, SharedCases) {
  for (const auto& c : testing::walk_cases()) {
    SCOPED_TRACE(c.name);
    // Wine shows a link to a file as a plain file, with nothing to tell it apart.
    const bool file_link = std::any_of(c.tree.begin(), c.tree.end(), [](const TreeEntry& e) {
      return e.kind == TreeEntry::Kind::FileLink;
    });
    if (file_link && test_support::file_links_show_as_files()) {
      std::printf("[  NOTE    ] Wine cannot show \"%s\"\n", c.name);
      continue;
    }
    platform::testing::TempDir dir;
    build(dir.path(), c.tree);
    const std::string root = utf8(dir.path() / "root");

    auto walked = fs::walk_regular_files(root);
    std::vector<std::string> paths;
    for (const auto& f : walked) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected;
    for (const auto& w : c.walked) expected.push_back(root + "\\" + windows_relative(w));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);
    for (const auto& f : walked) {
      SCOPED_TRACE(f.path);
      const TreeEntry* e = entry_for(c.tree, f.path.substr(root.size() + 1));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(f.name, e->path.substr(e->path.rfind('/') + 1));
      EXPECT_EQ(f.size, e->content.size());
      EXPECT_EQ(f.before_epoch, e->secs < 0);
      if (e->secs >= 0) {
        EXPECT_EQ(f.secs, e->secs);
        EXPECT_EQ(f.nanos, e->nanos);
      }
    }
    remove_links(dir.path(), c.tree);
  }
}

TEST(TranscriptWalk, TimesInHundredNanosecondSteps) {
  platform::testing::TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  std::ofstream(path) << "x";
  test_support::set_last_write_time(path, 1'700'000'000, 123456700);
  const auto files = fs::walk_regular_files(utf8(dir.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].secs, 1'700'000'000);
  EXPECT_EQ(files[0].nanos, 123456700u);
  EXPECT_FALSE(files[0].before_epoch);
  // A trailing separator on the root is not doubled.
  EXPECT_EQ(fs::walk_regular_files(utf8(dir.path()) + "\\")[0].path, utf8(path));
}

TEST(TranscriptWalk, NamesThatAreNotUnicodeAreLeftOut) {
  platform::testing::TempDir dir;
  const std::wstring base = dir.path().native();
  std::ofstream(dir.path() / "ok.jsonl") << "x";
  const std::wstring bad_file = base + L"\\bad\xD800.jsonl";
  const std::wstring bad_folder = base + L"\\dir\xDC00";
  HANDLE h = CreateFileW(bad_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE || !CreateDirectoryW(bad_folder.c_str(), nullptr)) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    GTEST_SKIP() << "this file system does not keep names with unpaired surrogates";
  }
  CloseHandle(h);
  std::ofstream(stdfs::path(bad_folder + L"\\inside.jsonl")) << "x";
  const auto files = fs::walk_regular_files(utf8(dir.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "ok.jsonl");
}

TEST(TranscriptWalk, ReadHeadReadsOnceFromTheStart) {
  platform::testing::TempDir dir;
  const auto path = dir.path() / "s.jsonl";
  std::ofstream(path, std::ios::binary) << "0123456789";
  // Held open for writing by the agent: the head is still read.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::read_head(utf8(path), 4), "0123");
  EXPECT_EQ(fs::read_head(utf8(path), 100), "0123456789");
  CloseHandle(writer);
  EXPECT_EQ(fs::read_head(utf8(dir.path() / "missing.jsonl"), 4), std::nullopt);
  EXPECT_EQ(fs::read_head(utf8(dir.path()), 4), std::nullopt);
}

}  // namespace
}  // namespace wendlow::sync
