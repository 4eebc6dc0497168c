// facts: reads one transcript file, parses it as one sync unit and prints its facts object.
//
// The parser does no I/O; this tool reads the file, splits it into records and writes the result.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wendlow/parser/facts.hpp"
#include "wendlow/parser/json.hpp"
#include "wendlow/parser/parse.hpp"
#include "wendlow/parser/sync_unit.hpp"
#include "wendlow/platform/standard_streams.hpp"

namespace {

using wendlow::parser::Record;
using wendlow::parser::SourceKind;
using wendlow::parser::SyncUnit;

constexpr std::string_view kUsage =
    "usage: facts <claude|codex|cursor> [--session ID] [--cwd DIR] [--started-at MS]\n"
    "             [--agent-depth N] FILE\n"
    "\n"
    "Parses FILE as one sync unit and prints its facts object followed by a newline.\n"
    "\n"
    "  claude, codex  FILE is JSON Lines: one record per line; a trailing CR is removed,\n"
    "                 blank lines and lines that are not valid JSON are skipped.\n"
    "  cursor         FILE is either one JSON array of composer bubbles, or one bubble per\n"
    "                 line (read like JSON Lines).\n"
    "\n"
    "  --session ID      the unit's vendor session id (default: empty)\n"
    "  --cwd DIR         the repository root that file paths are made relative to (default: none)\n"
    "  --started-at MS   the session start in epoch milliseconds (default: none)\n"
    "  --agent-depth N   the agent depth of the unit's messages (default: 0)\n";

int usage_error(std::string_view message) {
  std::cerr << "facts: " << message << "\n" << kUsage;
  return 2;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The lines decoded as the collector decodes them, leaving out what the source's emitters never
// read, so that the facts show that nothing they need is left out.
std::vector<Record> json_lines(std::string_view text, SourceKind kind) {
  wendlow::parser::RecordDecoder decoder(wendlow::parser::record_shape(kind));
  std::vector<Record> records;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (auto record = decoder.decode(line, {})) records.push_back(std::move(*record));
  }
  return records;
}

std::vector<Record> cursor_bubbles(std::string_view text) {
  if (auto whole = wendlow::parser::decode_record(text)) {
    if (auto* array = whole->if_array()) return std::vector<Record>(array->begin(), array->end());
  }
  return json_lines(text, SourceKind::Cursor);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

}  // namespace

int main(int argc, char** argv) {
  wendlow::platform::use_binary_standard_output();
  std::optional<SourceKind> kind;
  std::optional<std::string> file;
  SyncUnit unit;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--session" || arg == "--cwd" || arg == "--started-at" || arg == "--agent-depth") {
      if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      if (arg == "--session") {
        unit.vendor_session_id = value;
      } else if (arg == "--cwd") {
        unit.cwd = value;
      } else {
        const auto number = parse_int64(value);
        if (!number) return usage_error(std::string(arg) + " needs an integer");
        if (arg == "--started-at") unit.vendor_started_at = *number;
        else unit.agent_depth = *number;
      }
    } else if (arg.starts_with("--")) {
      return usage_error("unknown option " + std::string(arg));
    } else if (!kind) {
      kind = wendlow::parser::source_kind_from_text(arg);
      if (!kind) return usage_error("unknown source " + std::string(arg));
    } else if (!file) {
      file = std::string(arg);
    } else {
      return usage_error("more than one file");
    }
  }
  if (!kind) return usage_error("no source given");
  if (!file) return usage_error("no file given");

  const auto text = read_file(*file);
  if (!text) {
    std::cerr << "facts: cannot read " << *file << "\n";
    return 1;
  }
  unit.records = *kind == SourceKind::Cursor ? cursor_bubbles(*text) : json_lines(*text, *kind);

  const wendlow::parser::ParsedFacts facts =
      wendlow::parser::parse_records(*kind, unit.records, unit);
  wendlow::platform::StringSink sink;
  wendlow::parser::serialize_facts(facts, sink);
  sink.out.push_back('\n');
  if (std::fwrite(sink.out.data(), 1, sink.out.size(), stdout) != sink.out.size() ||
      std::fflush(stdout) != 0) {
    std::cerr << "facts: cannot write the output\n";
    return 1;
  }
  return 0;
}
