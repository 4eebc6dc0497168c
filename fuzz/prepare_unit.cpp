// Unit preparation through its public entry, then parse_records: the first byte chooses the
// source (even: Claude Code, odd: Codex) and whether the transcript lies in a subagents folder
// and git answers; the rest is the file. The file system and git are replaced, so nothing is read
// and nothing runs.

#include "fuzz_support.hpp"
#include "wendlow/sync/unit_preparation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendlow;
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string file_text(fuzz::text_of(data + 1, size - 1));
  const parser::SourceKind source =
      (choice & 1) ? parser::SourceKind::Codex : parser::SourceKind::Claude;

  sync::TranscriptFile file;
  file.path = (choice & 2) ? "/home/dev/.claude/projects/p/abc/subagents/agent-1.jsonl"
                           : "/home/dev/.claude/projects/p/abc.jsonl";
  file.mtime_ms = 1717236000000.5;
  file.size = file_text.size();

  sync::UnitIo io;
  io.read_file = [&](const std::string&) { return std::optional<std::string>(file_text); };
  io.git_info = [&](const std::string& dir) -> std::optional<sync::GitInfo> {
    if (choice & 4) return std::nullopt;
    return sync::GitInfo{dir, "git@github.com:acme/widgets.git", "main"};
  };

  sync::PreparedUnit prepared = sync::prepare_unit(file, source, io);
  if (auto* unit = std::get_if<parser::SyncUnit>(&prepared)) {
    const auto* cursor = std::get_if<parser::FileCursor>(&unit->cursor);
    fuzz::expect(cursor && cursor->file_path == file.path && cursor->byte_offset == file.size,
                 "the cursor names the listed file");
    fuzz::parse_and_check(source, *unit);
  } else {
    fuzz::expect(!platform::is_valid_utf8(file_text),
                 "only a file that is not UTF-8 is unreadable");
  }
  return 0;
}
