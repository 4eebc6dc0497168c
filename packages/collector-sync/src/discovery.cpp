#include "wendlow/sync/discovery.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "transcript_fs.hpp"
#include "wendlow/parser/sha256.hpp"
#include "wendlow/platform/side_by_side.hpp"
#include "wendlow/platform/utf8.hpp"

namespace wendlow::sync {
namespace {

constexpr std::string_view kTranscriptSuffix = ".jsonl";

bool has_transcript_name(std::string_view name) {
  return name.size() >= kTranscriptSuffix.size() &&
         name.substr(name.size() - kTranscriptSuffix.size()) == kTranscriptSuffix;
}

double to_mtime_ms(const fs::RegularFile& file) {
  if (file.before_epoch) return 0.0;
  return (static_cast<double>(file.secs) + static_cast<double>(file.nanos) / 1e9) * 1000.0;
}

// The IEEE 754 total order of doubles as a signed integer key.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  if (platform::is_valid_utf8(bytes)) return bytes.size();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t len;
    if (lead < 0x80) {
      len = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      len = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      len = 4;
    } else {
      break;
    }
    if (i + len > bytes.size() || !platform::is_valid_utf8(bytes.substr(i, len))) break;
    i += len;
  }
  return i;
}

// True when the head of the file on disk no longer hashes to `stored`, or cannot be read.
bool head_changed(const std::string& path, const std::string& stored) {
  const auto head = fs::read_head(path, kHeadReadBytes);
  if (!head) return true;
  return file_head_hash(*head) != stored;
}

// What the cursor look-up says of a listed file.
enum class Verdict : unsigned char { Unchanged, Changed, ByHead };

// Settles every ByHead verdict to Changed or Unchanged by the file's head. Reading and hashing the
// heads is most of a cycle over unchanged files, and each is independent: they go on a few
// threads.
void tell_by_heads(const std::vector<TranscriptFile>& files,
                   const std::vector<std::string>& stored_heads, std::vector<Verdict>& verdict) {
  constexpr std::size_t kMaxThreads = 4;
  constexpr std::size_t kFilesPerThread = 64;  // fewer are not worth a thread
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (verdict[i] == Verdict::ByHead) pending.push_back(i);
  }
  const std::size_t threads =
      std::clamp<std::size_t>(pending.size() / kFilesPerThread, 1, kMaxThreads);
  platform::run_side_by_side(pending.size(), threads, [&](std::size_t k) {
    const std::size_t i = pending[k];
    verdict[i] =
        head_changed(files[i].path, stored_heads[i]) ? Verdict::Changed : Verdict::Unchanged;
  });
}

}  // namespace

std::optional<std::filesystem::path> source_root(const std::filesystem::path& home,
                                                 parser::SourceKind source) {
  switch (source) {
    case parser::SourceKind::Claude:
      return home / ".claude" / "projects";
    case parser::SourceKind::Codex:
      return home / ".codex" / "sessions";
    case parser::SourceKind::Cursor:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<TranscriptFile> list_transcript_files(const std::filesystem::path& root) {
  std::vector<TranscriptFile> files;
  for (auto& file : fs::walk_regular_files(platform::path_to_utf8(root))) {
    if (!has_transcript_name(file.name) || !platform::is_valid_utf8(file.name) ||
        !platform::is_valid_utf8(file.path)) {
      continue;
    }
    files.push_back(TranscriptFile{std::move(file.path), to_mtime_ms(file), file.size});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const TranscriptFile& a, const TranscriptFile& b) {
                     const auto ka = total_order_key(a.mtime_ms);
                     const auto kb = total_order_key(b.mtime_ms);
                     if (ka != kb) return ka < kb;
                     // Byte order: char_traits<char> compares as unsigned char.
                     return a.path < b.path;
                   });
  return files;
}

std::array<SourceCount, 3> count_source_files(const std::filesystem::path& home) {
  std::array<SourceCount, 3> counts;
  const parser::SourceKind kinds[3] = {parser::SourceKind::Claude, parser::SourceKind::Codex,
                                       parser::SourceKind::Cursor};
  for (std::size_t i = 0; i < 3; ++i) {
    counts[i].source = kinds[i];
    if (const auto root = source_root(home, kinds[i])) {
      counts[i].file_count = list_transcript_files(*root).size();
    }
  }
  return counts;
}

StoreResult<std::vector<TranscriptFile>> select_changed_files(std::vector<TranscriptFile> files,
                                                              CursorStore& store,
                                                              parser::SourceKind source,
                                                              std::int64_t cutoff_ms) {
  const auto cutoff = static_cast<double>(cutoff_ms);
  // Unchanged also for a file outside the window.
  std::vector<Verdict> verdict(files.size(), Verdict::Unchanged);
  std::vector<std::string> stored_heads(files.size());
  {
    ReadTransaction reads(store);  // one snapshot for every file's cursor, not one each
    for (std::size_t i = 0; i < files.size(); ++i) {
      const TranscriptFile& file = files[i];
      if (!(file.mtime_ms >= cutoff)) continue;  // older than the window, or NaN
      auto cursor = store.load_file_cursor(source, file.path);
      if (!cursor) return std::move(cursor).error();
      auto& row = *cursor;
      if (!row.has_value() || file.size != row->byte_offset || file.mtime_ms > row->mtime_ms ||
          row->content_hash_head.empty()) {
        verdict[i] = Verdict::Changed;
      } else {
        verdict[i] = Verdict::ByHead;
        stored_heads[i] = std::move(row->content_hash_head);
      }
    }
  }
  tell_by_heads(files, stored_heads, verdict);
  std::vector<TranscriptFile> changed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (verdict[i] == Verdict::Changed) changed.push_back(std::move(files[i]));
  }
  return changed;
}

std::string head_hash(std::string_view text) {
  // Cut before the first byte of character 4097: every byte that is not a continuation byte
  // starts a character.
  std::size_t chars = 0;
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > kHeadChars) {
      end = i;
      break;
    }
  }
  return "sha256:" + parser::sha256_hex(text.substr(0, end));
}

std::string file_head_hash(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kHeadReadBytes);
  return head_hash(head.substr(0, valid_utf8_prefix(head)));
}

}  // namespace wendlow::sync
