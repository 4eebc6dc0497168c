#include "wendlow/sync/discovery.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/file_tree.hpp"
#include "wendlow/parser/sha256.hpp"
#include "wendlow/platform/testing/temp_dir.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync {
namespace {

namespace stdfs = std::filesystem;
using parser::FileCursor;
using parser::SourceKind;
using platform::testing::TempDir;
using test_support::below;
using test_support::listed_below;

void write_file(const stdfs::path& path, std::string_view content) {
  stdfs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out) << path;
}

std::vector<std::string> paths_of(const std::vector<TranscriptFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

TEST(SourceRoot, JoinsTheFixedFoldersBelowHome) {
  struct Case {
    stdfs::path home;
    SourceKind source;
    std::optional<stdfs::path> root;
  };
  const Case cases[] = {
      {"/home/u", SourceKind::Claude, stdfs::path("/home/u/.claude/projects")},
      {"/home/u/", SourceKind::Codex, stdfs::path("/home/u/.codex/sessions")},
      {"/home/u", SourceKind::Cursor, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_root(c.home, c.source), c.root) << c.home << " " << parser::to_text(c.source);
  }
}

TEST(CountSourceFiles, CountsEachSourceInFixedOrder) {
  TempDir home;
  EXPECT_EQ(count_source_files(home.path()),
            (std::array<SourceCount, 3>{SourceCount{0, SourceKind::Claude},
                                        SourceCount{0, SourceKind::Codex},
                                        SourceCount{0, SourceKind::Cursor}}));

  write_file(home.path() / ".claude/projects/p1/s1.jsonl", "{}\n");
  write_file(home.path() / ".claude/projects/p1/s1/subagents/a.jsonl", "{}\n");
  write_file(home.path() / ".claude/projects/notes.txt", "");
  write_file(home.path() / ".codex/sessions/2024/01/02/rollout.jsonl", "{}\n");
  write_file(home.path() / ".codex/other/elsewhere.jsonl", "{}\n");
  EXPECT_EQ(count_source_files(home.path()),
            (std::array<SourceCount, 3>{SourceCount{2, SourceKind::Claude},
                                        SourceCount{1, SourceKind::Codex},
                                        SourceCount{0, SourceKind::Cursor}}));
}

TEST(ListTranscriptFiles, KeepsRegularFilesNamedJsonlOnly) {
  TempDir dir;
  const stdfs::path root = dir.path() / "root";
  const std::string r = platform::path_to_utf8(root);
  write_file(root / "a.jsonl", "12345");
  write_file(root / "deep/er/still/b.jsonl", "");
  write_file(root / ".jsonl", "x");
  write_file(root / "x.jsonl/inside.jsonl", "x");  // a folder named like a transcript
  write_file(root / "upper.JSONL", "x");
  write_file(root / "mixed.jsonL", "x");
  write_file(root / "c.jsonl.bak", "x");
  write_file(root / "d.json", "x");
  write_file(root / "jsonl", "x");
  if (test_support::not_unicode_names_kept()) {
    // A name, and a folder of a path, that are not valid UTF-8 (not Unicode, on Windows).
    write_file(root / test_support::not_unicode_name("bad", ".jsonl"), "x");
    write_file(root / test_support::not_unicode_name("dir", "") / "ok.jsonl", "x");
  } else {
    std::printf("[  NOTE    ] Wine keeps no names that are not Unicode: none is made\n");
  }
  write_file(dir.path() / "outside/out.jsonl", "x");
  const bool file_link = !test_support::file_links_show_as_files();
  if (file_link) {
    test_support::make_link(root / "a.jsonl", root / "link.jsonl", false);
  } else {
    std::printf("[  NOTE    ] Wine shows a link to a file as a plain file: none is made\n");
  }
  test_support::make_link(dir.path() / "outside", root / "linked-folder", true);
  ASSERT_NO_FATAL_FAILURE(test_support::make_fifo(root / "pipe.jsonl"));

  const auto files = list_transcript_files(root);
  const auto paths = paths_of(files);
  const std::set<std::string> listed(paths.begin(), paths.end());
  EXPECT_EQ(listed, (std::set<std::string>{
                        listed_below(r, "a.jsonl"), listed_below(r, "deep/er/still/b.jsonl"),
                        listed_below(r, ".jsonl"), listed_below(r, "x.jsonl/inside.jsonl")}));
  ASSERT_EQ(files.size(), listed.size());
  for (const auto& f : files) {
    const std::uint64_t size = f.path == listed_below(r, "a.jsonl") ? 5
                               : f.path.ends_with("b.jsonl")        ? 0
                                                                    : 1;
    EXPECT_EQ(f.size, size) << f.path;
  }
  if (file_link) test_support::remove_link(root / "link.jsonl", false);
  test_support::remove_link(root / "linked-folder", true);
}

TEST(ListTranscriptFiles, FollowsALinkGivenAsTheRootOnly) {
  TempDir dir;
  write_file(dir.path() / "real/s.jsonl", "x");
  test_support::make_link(dir.path() / "real", dir.path() / "root-link", true);
  // A trailing separator on the root is not doubled.
  const std::string d = platform::path_to_utf8(dir.path());
  EXPECT_EQ(paths_of(list_transcript_files(platform::path_from_utf8(d + "/root-link/"))),
            std::vector<std::string>{d + "/root-link/s.jsonl"});
  test_support::remove_link(dir.path() / "root-link", true);
}

TEST(ListTranscriptFiles, UnreadableRootGivesNothing) {
  TempDir dir;
  write_file(dir.path() / "file.jsonl", "x");
  EXPECT_TRUE(list_transcript_files(dir.path() / "missing").empty());
  EXPECT_TRUE(list_transcript_files(dir.path() / "file.jsonl").empty());
}

TEST(ListTranscriptFiles, ConvertsLastWriteTime) {
  // Times are set to the nanosecond; the system keeps them in its own steps (kept()).
  using test_support::kept;
  struct Case {
    std::int64_t secs;
    std::uint32_t nanos;
    double mtime_ms;
  };
  const Case cases[] = {
      {1700000000, 123456789, (1700000000.0 + kept(123456789) / 1e9) * 1000.0},
      {1, 0, 1000.0},
      {0, 999, (0.0 + kept(999) / 1e9) * 1000.0},
      {0, 0, 0.0},
      {-1, 500000000, 0.0},            // half a second before 1970
      {-20LL * 365 * 86400, 0, 0.0},   // in 1950
      {-100LL * 365 * 86400, 7, 0.0},  // in 1870
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.secs) + "s " + std::to_string(c.nanos) + "ns");
    const stdfs::path root = dir.path() / ("t" + std::to_string(&c - cases));
    write_file(root / "s.jsonl", "x");
    test_support::set_last_write_time(root / "s.jsonl", c.secs, c.nanos);
    const auto files = list_transcript_files(root);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].mtime_ms, c.mtime_ms);
  }
}

TEST(ListTranscriptFiles, SortsByTimeThenPathBytes) {
  TempDir dir;
  const stdfs::path root = dir.path() / "root";
  const std::string r = platform::path_to_utf8(root);
  const std::pair<const char*, std::int64_t> files[] = {
      {"late.jsonl", 3000},  {"b-middle.jsonl", 2000}, {"\xc3\xa9.jsonl", 1000},
      {"a2.jsonl", 1000},    {"sub/a.jsonl", 1000},    {"Z.jsonl", 1000},
      {"ab.jsonl.jsonl", 1000}, {"ab.jsonl", 1000},    {"old.jsonl", -5000},
  };
  for (const auto& [name, secs] : files) {
    write_file(below(root, name), "x");
    test_support::set_last_write_time(below(root, name), secs);
  }
  EXPECT_EQ(
      paths_of(list_transcript_files(root)),
      (std::vector<std::string>{listed_below(r, "old.jsonl"),  // before 1970: 0.0
                                listed_below(r, "Z.jsonl"), listed_below(r, "a2.jsonl"),
                                listed_below(r, "ab.jsonl"), listed_below(r, "ab.jsonl.jsonl"),
                                listed_below(r, "sub/a.jsonl"),
                                listed_below(r, "\xc3\xa9.jsonl"),  // é sorts after ASCII
                                listed_below(r, "b-middle.jsonl"), listed_below(r, "late.jsonl")}));
}

TEST(ListTranscriptFiles, WalkGoesOnPastEntriesItCannotRead) {
  // Running as root defeats permission bits, so the unreadable part is made by depth instead: below
  // a certain level every path is longer than the system accepts, and reading those entries fails.
  TempDir dir;
  const stdfs::path root = dir.path() / "root";
  const std::string r = platform::path_to_utf8(root);
  for (int i = 0; i < 12; ++i) write_file(root / ("side" + std::to_string(i)) / "s.jsonl", "x");
  write_file(root / "top.jsonl", "x");

  stdfs::create_directories(root / "chain");
  const std::string component(250, 'd');
  ASSERT_NO_FATAL_FAILURE(test_support::make_deep_chain(
      root / "chain", component, test_support::kLevelsPastThePathLimit, "lost.jsonl"));
  write_file(root / "chain" / component / "near.jsonl", "");
  const std::string reachable = listed_below(r, "chain/" + component + "/near.jsonl");

  std::vector<std::string> expected{listed_below(r, "top.jsonl"), reachable};
  for (int i = 0; i < 12; ++i) {
    expected.push_back(listed_below(r, "side" + std::to_string(i) + "/s.jsonl"));
  }
  std::sort(expected.begin(), expected.end());
  auto listed = paths_of(list_transcript_files(root));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);

  test_support::remove_deep_tree(root, "chain");
}

TEST(HeadHash, HashesTheFirst4096Characters) {
  const std::string empty_digest =
      "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(head_hash(""), empty_digest);
  EXPECT_EQ(head_hash("abc"),
            "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(head_hash("abc").size(), 71u);

  struct Case {
    const char* name;
    std::string unit;  // one character
  };
  const Case cases[] = {
      {"ASCII", "a"}, {"two bytes", "\xc3\xa9"}, {"four bytes", "\xf0\x9f\x98\x80"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string exactly;
    for (int i = 0; i < 4096; ++i) exactly += c.unit;
    EXPECT_EQ(head_hash(exactly), "sha256:" + parser::sha256_hex(exactly));
    EXPECT_EQ(head_hash(exactly + "tail"), head_hash(exactly));
    EXPECT_EQ(head_hash(exactly + c.unit), head_hash(exactly));
    const std::string one_short = exactly.substr(0, exactly.size() - c.unit.size());
    EXPECT_NE(head_hash(one_short), head_hash(exactly));
    EXPECT_EQ(head_hash(one_short + "x"), "sha256:" + parser::sha256_hex(one_short + "x"));
  }
}

class SelectChangedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_cursor_store(dir_.path() / "cursors.sqlite3", "org-a");
    ASSERT_TRUE(store) << store.error().to_error().what();
    store_.emplace(std::move(store).value());
  }

  // Lists a file at `name` with `content` as it would be listed, without a cursor.
  TranscriptFile listed(const std::string& name, const std::string& content, double mtime_ms) {
    write_file(dir_.path() / name, content);
    return TranscriptFile{(dir_.path() / name).string(), mtime_ms, content.size()};
  }
  void store_cursor(const TranscriptFile& f, std::uint64_t byte_offset, double mtime_ms,
                    std::string head) {
    ASSERT_TRUE(store_->upsert_unit_cursor(FileCursor{f.path, std::move(head), mtime_ms,
                                                      byte_offset},
                                           SourceKind::Claude));
  }

  TempDir dir_;
  std::optional<CursorStore> store_;
};

TEST_F(SelectChangedFilesTest, AppliesEveryChangeRuleInInputOrder) {
  constexpr std::int64_t kCutoff = 1'700'000'000'000;
  constexpr double kT = 1'700'000'500'000.25;
  const std::string text = "{\"type\":\"user\"}\n";
  const std::string wide = std::string(16383, 'a') + "\xc3\xa9" + "more";  // é cut by the read
  const std::string broken = "0123456789\xff{}";  // invalid from the 11th byte on

  struct Case {
    const char* name;
    bool changed;
  };
  std::vector<TranscriptFile> files;
  std::vector<Case> cases;
  auto add = [&](const char* name, bool changed, TranscriptFile f) {
    files.push_back(std::move(f));
    cases.push_back({name, changed});
    return files.back();
  };

  add("no cursor", true, listed("no-cursor.jsonl", text, kT));
  auto f = add("size differs", true, listed("size.jsonl", text, kT));
  store_cursor(f, text.size() + 1, kT, head_hash(text));
  f = add("newer than its cursor", true, listed("newer.jsonl", text, kT));
  store_cursor(f, text.size(), kT - 0.25, head_hash(text));
  f = add("older than its cursor, same head", false, listed("older.jsonl", text, kT));
  store_cursor(f, text.size(), kT + 60'000, head_hash(text));
  f = add("same time, same head", false, listed("same.jsonl", text, kT));
  store_cursor(f, text.size(), kT, head_hash(text));
  f = add("same time, other head", true, listed("other-head.jsonl", text, kT));
  store_cursor(f, text.size(), kT, head_hash("{\"type\":\"assistant\"}\n"));
  f = add("empty stored head", true, listed("empty-head.jsonl", "", kT));
  store_cursor(f, 0, kT, "");
  f = add("empty file, head of no text", false, listed("empty.jsonl", "", kT));
  store_cursor(f, 0, kT, "sha256:" + parser::sha256_hex(""));
  f = add("character cut by the read limit", false, listed("wide.jsonl", wide, kT));
  store_cursor(f, wide.size(), kT, head_hash(wide));
  f = add("invalid bytes end the head", false, listed("broken.jsonl", broken, kT));
  store_cursor(f, broken.size(), kT, head_hash("0123456789"));
  f = add("gone since listing", true, listed("gone.jsonl", text, kT));
  store_cursor(f, text.size(), kT, head_hash(text));
  stdfs::remove(f.path);
  f = add("now a folder", true, listed("folder.jsonl", "", kT));
  store_cursor(f, 0, kT, "sha256:" + parser::sha256_hex(""));
  stdfs::remove(f.path);
  stdfs::create_directory(f.path);
  add("exactly at the cutoff", true, listed("at-cutoff.jsonl", text, kCutoff));
  add("one millisecond early", false, listed("early.jsonl", text, kCutoff - 1));
  add("time is NaN", false,
      listed("nan.jsonl", text, std::numeric_limits<double>::quiet_NaN()));
  add("before 1970", false, listed("ancient.jsonl", text, 0.0));

  std::vector<std::string> expected;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (cases[i].changed) expected.push_back(files[i].path);
  }
  auto changed = select_changed_files(files, *store_, SourceKind::Claude, kCutoff);
  ASSERT_TRUE(changed) << changed.error().to_error().what();
  const auto got = paths_of(*changed);
  EXPECT_EQ(got, expected);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool returned = std::find(got.begin(), got.end(), files[i].path) != got.end();
    EXPECT_EQ(returned, cases[i].changed) << cases[i].name;
  }
  // Cursors of another source do not count.
  auto codex = select_changed_files({files[4]}, *store_, SourceKind::Codex, kCutoff);
  ASSERT_TRUE(codex);
  EXPECT_EQ(paths_of(*codex), std::vector<std::string>{files[4].path});
}

TEST_F(SelectChangedFilesTest, ManyHeadsAreToldApartInInputOrder) {
  // Enough unchanged-looking files that their heads are read on several threads.
  constexpr double kT = 5000.0;
  std::vector<TranscriptFile> files;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string text = "{\"n\":" + std::to_string(i) + "}\n";
    const auto f = listed("f" + std::to_string(i) + ".jsonl", text, kT);
    const bool rewritten = i % 3 == 1;
    store_cursor(f, text.size(), kT, head_hash(rewritten ? text + " " : text));
    if (rewritten) expected.push_back(f.path);
    files.push_back(f);
  }
  auto changed = select_changed_files(files, *store_, SourceKind::Claude, 0);
  ASSERT_TRUE(changed) << changed.error().to_error().what();
  EXPECT_EQ(paths_of(*changed), expected);
}

TEST_F(SelectChangedFilesTest, StoreFailureEndsTheSelection) {
  const auto f = listed("s.jsonl", "x", 5000.0);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(platform::path_to_utf8(dir_.path() / "cursors.sqlite3").c_str(), &raw),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE file_cursors;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  auto changed = select_changed_files({f, f}, *store_, SourceKind::Claude, 0);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), CursorStoreError::Kind::Sqlite);
}

}  // namespace
}  // namespace wendlow::sync
