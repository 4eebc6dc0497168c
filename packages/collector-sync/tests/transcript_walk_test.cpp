// The shared walk cases (support/walk_cases.hpp) on Linux: the walk itself and the listing of
// transcripts built on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "support/walk_cases.hpp"
#include "transcript_fs.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/sync/discovery.hpp"

namespace wendlow::sync {
namespace {

namespace stdfs = std::filesystem;
using testing::TreeEntry;

void build(const stdfs::path& base, const std::vector<TreeEntry>& tree) {
  for (const auto& e : tree) {
    const auto path = base / e.path;
    stdfs::create_directories(path.parent_path());
    switch (e.kind) {
      case TreeEntry::Kind::File: {
        std::ofstream(path, std::ios::binary) << e.content;
        const timespec time{static_cast<time_t>(e.secs), static_cast<long>(e.nanos)};
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        break;
      }
      case TreeEntry::Kind::Folder:
        stdfs::create_directories(path);
        break;
      case TreeEntry::Kind::FileLink:
      case TreeEntry::Kind::FolderLink:
        stdfs::create_symlink(base / e.target, path);
        break;
    }
  }
}

const TreeEntry* entry_for(const std::vector<TreeEntry>& tree, const std::string& walked) {
  for (const auto& e : tree) {
    if (e.path == "root/" + walked) return &e;
  }
  for (const auto& e : tree) {  // the root is a link: find the file below its target
    if (e.path == "root" && e.kind == TreeEntry::Kind::FolderLink) {
      for (const auto& f : tree) {
        if (f.path == e.target + "/" + walked) return &f;
      }
    }
  }
  return nullptr;
}

TEST(TranscriptWalk, SharedCases) {
  for (const auto& c : testing::walk_cases()) {
    SCOPED_TRACE(c.name);
    platform::testing::TempDir dir;
    build(dir.path(), c.tree);
    const std::string root = (dir.path() / "root").string();

    auto walked = fs::walk_regular_files(root);
    std::sort(walked.begin(), walked.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    std::vector<std::string> expected_paths;
    for (const auto& w : c.walked) expected_paths.push_back(root + "/" + w);
    std::sort(expected_paths.begin(), expected_paths.end());
    std::vector<std::string> paths;
    for (const auto& f : walked) paths.push_back(f.path);
    ASSERT_EQ(paths, expected_paths);
    for (const auto& f : walked) {
      SCOPED_TRACE(f.path);
      const TreeEntry* e = entry_for(c.tree, f.path.substr(root.size() + 1));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(f.name, stdfs::path(e->path).filename().string());
      EXPECT_EQ(f.size, e->content.size());
      EXPECT_EQ(f.before_epoch, e->secs < 0);
      if (e->secs >= 0) {
        EXPECT_EQ(f.secs, e->secs);
        EXPECT_EQ(f.nanos, e->nanos);
      }
    }

    std::vector<std::string> listed;
    for (const auto& t : list_transcript_files(root)) listed.push_back(t.path);
    std::vector<std::string> expected_listed;
    for (const auto& l : c.listed) expected_listed.push_back(root + "/" + l);
    EXPECT_EQ(listed, expected_listed);
  }
}

}  // namespace
}  // namespace wendlow::sync
