#pragma once
// The file-system calls of transcript discovery, one implementation per platform.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wendlow::sync::fs {

struct RegularFile {
  std::string path;          // the root joined with the relative components
  std::string name;          // the last path component
  std::uint64_t size = 0;
  bool before_epoch = false;  // last-write time earlier than 1970-01-01T00:00:00Z
  std::int64_t secs = 0;      // last-write time since the epoch (when not before it)
  std::uint32_t nanos = 0;
};

// Every regular file below `root`, at any depth, in the order the directory reads give. Links are
// not followed (a link given as the root itself is). An entry or folder that cannot be read is
// left out and the walk goes on. Empty when the root's metadata cannot be read.
std::vector<RegularFile> walk_regular_files(const std::string& root);

// One read of up to `max_bytes` bytes from the start of the file; none when the open or the read
// fails.
std::optional<std::string> read_head(const std::string& path, std::size_t max_bytes);

}  // namespace wendlow::sync::fs
