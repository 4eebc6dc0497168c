#pragma once
// The cases of the transcript walk, shared by the walk's tests on every system. Each case builds
// a small tree in a fresh folder and walks its "root": `walked` are the regular files the walk
// yields (in any order), `listed` what the transcript listing keeps of them, in its order.
// Paths are relative and written with "/"; each test joins them by its system's rules.

#include <cstdint>
#include <string>
#include <vector>

namespace wendlow::sync::testing {

struct TreeEntry {
  enum class Kind { File, Folder, FileLink, FolderLink };
  Kind kind;
  std::string path;    // below the case's folder
  std::string target;  // a link's target, below the case's folder
  // A file's last-write time; 100-ns steps, the finest that every system keeps.
  std::int64_t secs = 1'700'000'000;
  std::uint32_t nanos = 0;
  std::string content = "x";
};

struct WalkCase {
  const char* name;
  std::vector<TreeEntry> tree;
  std::vector<std::string> walked;  // below "root"
  std::vector<std::string> listed;  // below "root"
};

inline TreeEntry file(std::string path, std::int64_t secs = 1'700'000'000, std::uint32_t nanos = 0,
                      std::string content = "x") {
  return {TreeEntry::Kind::File, std::move(path), {}, secs, nanos, std::move(content)};
}
inline TreeEntry folder(std::string path) { return {TreeEntry::Kind::Folder, std::move(path), {}}; }
inline TreeEntry file_link(std::string path, std::string target) {
  return {TreeEntry::Kind::FileLink, std::move(path), std::move(target)};
}
inline TreeEntry folder_link(std::string path, std::string target) {
  return {TreeEntry::Kind::FolderLink, std::move(path), std::move(target)};
}

inline std::vector<WalkCase> walk_cases() {
  return {
      {"only names ending in .jsonl are transcripts, at any depth",
       {file("root/a.jsonl", 1'700'000'000, 0, "12345"), file("root/deep/er/still/b.jsonl"),
        file("root/.jsonl"), file("root/x.jsonl/inside.jsonl"), file("root/upper.JSONL"),
        file("root/mixed.jsonL"), file("root/c.jsonl.bak"), file("root/d.json"), file("root/jsonl"),
        folder("root/empty.jsonl")},
       {"a.jsonl", "deep/er/still/b.jsonl", ".jsonl", "x.jsonl/inside.jsonl", "upper.JSONL",
        "mixed.jsonL", "c.jsonl.bak", "d.json", "jsonl"},
       {".jsonl", "a.jsonl", "deep/er/still/b.jsonl", "x.jsonl/inside.jsonl"}},
      {"folder links below the root are not followed",
       {file("root/a.jsonl"), file("outside/out.jsonl"), folder("outside/sub"),
        folder_link("root/linked", "outside"), folder_link("root/sub/loop", "root")},
       {"a.jsonl"},
       {"a.jsonl"}},
      {"a link to a file is no regular file",
       {file("root/a.jsonl"), file("outside/out.jsonl"),
        file_link("root/link.jsonl", "root/a.jsonl"),
        file_link("root/out.jsonl", "outside/out.jsonl")},
       {"a.jsonl"},
       {"a.jsonl"}},
      {"a link given as the root is followed",
       {file("real/s.jsonl"), file("real/sub/t.jsonl"), folder_link("root", "real")},
       {"s.jsonl", "sub/t.jsonl"},
       {"s.jsonl", "sub/t.jsonl"}},
      {"sorted by time, then by path bytes; times before 1970 count as 0",
       {file("root/late.jsonl", 3000), file("root/b-middle.jsonl", 2000),
        file("root/\xc3\xa9.jsonl", 1000), file("root/a2.jsonl", 1000),
        file("root/sub/a.jsonl", 1000), file("root/Z.jsonl", 1000),
        file("root/ab.jsonl.jsonl", 1000), file("root/ab.jsonl", 1000),
        file("root/fraction.jsonl", 1000, 100), file("root/old.jsonl", -5000),
        file("root/1950.jsonl", -20LL * 365 * 86400, 4200)},
       {"late.jsonl", "b-middle.jsonl", "\xc3\xa9.jsonl", "a2.jsonl", "sub/a.jsonl", "Z.jsonl",
        "ab.jsonl.jsonl", "ab.jsonl", "fraction.jsonl", "old.jsonl", "1950.jsonl"},
       {"1950.jsonl", "old.jsonl", "Z.jsonl", "a2.jsonl", "ab.jsonl", "ab.jsonl.jsonl",
        "sub/a.jsonl", "\xc3\xa9.jsonl", "fraction.jsonl", "b-middle.jsonl", "late.jsonl"}},
      {"a missing root gives nothing", {file("elsewhere/s.jsonl")}, {}, {}},
      {"a file as the root gives nothing", {file("root")}, {}, {}},
  };
}

}  // namespace wendlow::sync::testing
